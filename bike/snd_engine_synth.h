// Engine-sound synthesis: once a displayed frame, each voice's looping
// stream is filled a tenth of a second ahead of its play position, and its
// rate (Doppler), volume (distance) and pan are set from the camera of the
// last rendered frame (view_camera).
#pragma once

#include "bike/snd_engine.h"

struct BikeObject;

// The bike in each of the 160 rider slots (null = empty); owned by the race.
extern BikeObject *race_bikes[ENGINE_VOICE_COUNT];

// race_bikes[slot] into engine_voices[slot]; volume 0..1 is the game's
// sound level. Nothing happens for an empty slot or a voice without sound.
void snd_engine_synth(int slot, float volume);
// The same for a given voice and bike.
void snd_engine_synth_voice(EngineVoice *voice, const BikeObject *bike, float volume);
