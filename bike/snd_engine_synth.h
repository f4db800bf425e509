// Engine-sound synthesis: once a displayed frame, each voice's looping
// stream is filled a tenth of a second ahead of its play position, and its
// rate (Doppler), volume (distance) and pan are set from the camera of the
// last rendered frame (view_camera).
#pragma once

#include "bike/snd_engine.h"

struct BikeObject;

// The bike of a rider slot into engine_voices[slot]; volume 0..1 is the
// game's sound level. Nothing happens without a bike (an empty slot), for
// a slot out of range or for a voice without sound.
void snd_engine_synth(int slot, const BikeObject *bike, float volume);
// The same for a given voice and bike.
void snd_engine_synth_voice(EngineVoice *voice, const BikeObject *bike, float volume);
