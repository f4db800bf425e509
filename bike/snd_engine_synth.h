// Engine-sound synthesis: once a displayed frame, each voice's looping
// stream is filled a tenth of a second ahead of its play position, and its
// rate (Doppler), volume (distance) and pan are set from the camera of the
// last rendered frame (view_camera).
#pragma once

struct BikeObject;
struct EngineVoice;

enum { RACE_SLOT_COUNT = 160 };

// The bike in each rider slot (null = empty); owned by the race.
extern BikeObject *race_bikes[RACE_SLOT_COUNT];

// race_bikes[slot] into engine_voices[slot]; volume 0..1 is the game's
// sound level. Nothing happens for an empty slot or a voice without sound.
void snd_engine_synth(int slot, float volume);
// The same for a given voice and bike.
void snd_engine_synth_voice(EngineVoice *voice, const BikeObject *bike, float volume);
