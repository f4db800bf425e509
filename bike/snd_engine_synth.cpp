// Engine-sound synthesis: firings of sampled engine cycles resampled to the
// firing frequency, through a comb of exhaust-pipe echoes, streamed into
// each voice's looping sound.

#include "bike/snd_engine_synth.h"

#include <math.h>
#include <stdlib.h>

#include "bike/bike.h"
#include "bike/bike_controls.h"
#include "bike/engine.h"
#include "bike/snd_engine.h"
#include "core/util.h"
#include "core/view_camera.h"
#include "platform/qwil_audio.h"

namespace {

// Produces the samples of a running engine and places the sound around the camera. For each frame
// snd_engine_synth_voice works out how far the writer must advance to stay ahead of the player,
// and synthesise fills that stretch of the ring by mixing four oscillators with delayed ring
// contents. A phase counter calls fire once per engine firing, which restarts the oscillators from
// the table cells nearest the current rpm and load. Pitch, volume and pan are then set from the
// motion and distance of bike and camera.
enum {
    SYNTH_RATE = 44100,
    SYNTH_LEAD = 4410,         // samples the writer keeps ahead of the player
    SYNTH_MAX_SAMPLES = 8820,  // per voice and frame
    // Wrapping by mask works because the ring size is a power of two.
    RING_MASK = ENGINE_RING_SAMPLES - 1,
    // One whole firing period in phase units.
    PHASE_ONE = 1 << 24,
};

// Phase units per sample: 50 Hz gives 19022, and 44100 Hz gives exactly PHASE_ONE, one firing a
// sample.
int phase_step(float frequency)
{
    return (int)lrintf(frequency / (float)SYNTH_RATE * (float)PHASE_ONE);
}

// First row whose rpm exceeds the value, the rows around it, the weight.
void bracket(float value, const SoundTable *t, bool rows, int *i0, int *i1, float *weight)
{
    // Expects ascending values. With rows at 2000, 4000 and 8000 rpm, 5000 stops at i = 2 and
    // gives rows 1 and 2 with weight 0.25. Values outside the table give the same end row twice.
    int n = rows ? t->rows : t->columns;
    int i = 0;
    while (i < n) {
        const SoundCell &c = rows ? t->cells[i * t->columns] : t->cells[i];
        if ((rows ? c.rpm : c.load) > value)
            break;
        i++;
    }
    int a = i - 1 < 0 ? 0 : i - 1 > n - 1 ? n - 1 : i - 1;
    int b = i < 0 ? 0 : i > n - 1 ? n - 1 : i;
    *i0 = a;
    *i1 = b;
    // Weight 1 puts the whole gain on the second index and avoids dividing by zero. Past this
    // point the first entry is at or below the value and the second above it, so the divisor is
    // positive.
    if (a == b) {
        *weight = 1.0f;
        return;
    }
    const SoundCell &ca = rows ? t->cells[a * t->columns] : t->cells[a];
    const SoundCell &cb = rows ? t->cells[b * t->columns] : t->cells[b];
    float va = rows ? ca.rpm : ca.load;
    float vb = rows ? cb.rpm : cb.load;
    *weight = clampf((value - va) / (vb - va), 0.0f, 1.0f);
}

void oscillator_start(EngineOscillator *o, const SoundCell *cell, float gain, int count,
                      float frequency)
{
    int u = count;
    if (cell->remap && cell->remap_count > 0)
        u = cell->remap[count % cell->remap_count];
    // Samples per engine cycle. With 8000 samples in 4 cycles, count 6 without a remap selects
    // cycle 2 and starts at sample 4000.
    float p = (float)cell->sample_count / (float)cell->cycles;
    o->samples = cell->samples;
    o->sample_count = cell->sample_count;
    o->gain = gain;
    o->position = (int)((float)(u % cell->cycles) * p) * 1024;
    // The file limit of 1 << 20 samples and the cap of one firing a sample keep position plus step
    // within an int.
    o->step = (int)(frequency / (float)SYNTH_RATE * p * 1024.0f);
}

// One firing at sample k of n.
void fire(EngineVoice *v, float rpm_now, float load, float throttle, int k, int n, int *delta)
{
    EngineParams *p = &v->params;
    int count = v->firing_count;
    // Rpm is interpolated across the block, so firings glide from the previous frame's value: 3000
    // to 3600 at k = 100 of 400 gives 3150. Bias and scale then cycle independently by firing
    // count.
    float rpm = (v->previous_rpm + (rpm_now - v->previous_rpm) * (float)k / (float)n +
                 p->bias[count % p->bias_count]) *
                p->scale[count % p->scale_count];
    // Written negated so that a NaN rpm also becomes min_rpm.
    if (!(rpm >= p->min_rpm))
        rpm = p->min_rpm;

    const SoundTable *t = p->table;
    int r0, r1, c0, c1;
    float tr, tc;
    bracket(rpm, t, true, &r0, &r1, &tr);
    bracket(load, t, false, &c0, &c1, &tc);

    // Subtracting instead of clearing keeps the overshoot, so firing times do not drift to whole
    // samples.
    v->phase -= PHASE_ONE;
    v->level = p->idle_level + (p->full_level - p->idle_level) * throttle;
    // Restarts at 0 rather than overflowing, as a negative count would give negative indices. The
    // oscillators below use the advanced count, while bias and scale used the old one.
    v->firing_count = count == 0x7fffffff ? 0 : count + 1;
    v->misfire = load < (float)(rand() % 32768) / 32767.0f;

    // At least 5 Hz; at most one firing a sample, so the phase cannot run
    // away when a description's bias or scale gives a wild rpm.
    v->frequency = clampf(rpm * p->cycles_per_rev / 60.0f, 5.0f, (float)SYNTH_RATE);
    *delta = phase_step(v->frequency);

    const SoundCell *cells = t->cells;
    int cols = t->columns;
    // Bilinear blend of four cells whose gains add up to 1: weights 0.25 for rpm and 0.5 for load
    // give 0.375, 0.125, 0.375 and 0.125.
    oscillator_start(&v->oscillators[0], &cells[r0 * cols + c0], (1 - tr) * (1 - tc),
                     v->firing_count, v->frequency);
    oscillator_start(&v->oscillators[1], &cells[r1 * cols + c0], tr * (1 - tc), v->firing_count,
                     v->frequency);
    oscillator_start(&v->oscillators[2], &cells[r0 * cols + c1], (1 - tr) * tc, v->firing_count,
                     v->frequency);
    oscillator_start(&v->oscillators[3], &cells[r1 * cols + c1], tr * tc, v->firing_count,
                     v->frequency);
}

unsigned char sample_byte(float s)
{
    // Maps -1 to 0, 0 to 127 and 1 to 254; louder values are clamped before the cast.
    float b = floorf(s * 127.0f + 127.0f + 0.5f);
    return (unsigned char)clampf(b, 0.0f, 255.0f);
}

void synthesise(EngineVoice *v, const BikeObject *bike, int n)
{
    EngineParams *p = &v->params;
    float rpm_now = phys_engine_rpm(bike);
    float torque = phys_engine_torque(bike);
    float throttle = phys_bike_get_throttle(bike);
    // With torque limits -2.5 and 2.5, a torque of 1.25 gives load 0.75.
    float load = clampf((torque - p->low_torque) / (p->high_torque - p->low_torque), 0.0f, 1.0f);
    // Rebuilt from the stored frequency, so a firing period carries on across calls.
    int delta = phase_step(v->frequency);
    int w = v->write_position & RING_MASK;

    for (int k = 0; k < n; k++) {
        float s = 0.0f;
        // Reads earlier output, echoes included, so the echoes are themselves echoed. This must
        // come before ring[w] is overwritten.
        for (int i = 0; i < ENGINE_PIPE_TAPS; i++)
            s += p->tap_gains[i] * v->ring[(w + p->tap_delays[i]) & RING_MASK];
        for (EngineOscillator &o : v->oscillators) {
            // A cycle's last read may fall past the samples: held at the
            // last one.
            int index = o.position >> 10;
            if (index >= o.sample_count - 1) {
                index = o.sample_count - 1;
            } else {
                o.position += o.step;
            }
            s += o.gain * o.samples[index];
        }
        // The output feeds back through the taps, so the limit stops large gains from growing
        // without bound.
        v->ring[w] = clampf(s, -16.0f, 16.0f);
        v->phase += delta;
        // Tested after the sample is stored, so the new firing is heard from the next sample on.
        if (v->phase > PHASE_ONE - 1)
            fire(v, rpm_now, load, throttle, k, n, &delta);
        w = (w + 1) & RING_MASK;
    }
    v->write_position = w;
    v->previous_rpm = rpm_now;

    // Large enough because the caller caps n at SYNTH_MAX_SAMPLES.
    static unsigned char bytes[SYNTH_MAX_SAMPLES];
    int start = (w - n) & RING_MASK;
    for (int k = 0; k < n; k++)
        bytes[k] = sample_byte(v->ring[(start + k) & RING_MASK]);
    qwil_sound_write(v->sound, n, bytes, start);
}

}  // namespace

void snd_engine_synth_voice(EngineVoice *voice, const BikeObject *bike, float volume)
{
    if (!voice || !bike || !voice->sound)
        return;

    int play = qwil_sound_get_position(voice->sound);
    // The mask handles the wrap: player at 32000 and writer at 2000 gives 34410, masked to 1642
    // samples.
    int n = (play + SYNTH_LEAD - voice->write_position) & RING_MASK;
    if (n > SYNTH_MAX_SAMPLES)
        n = SYNTH_MAX_SAMPLES;
    if (n > 0)
        synthesise(voice, bike, n);

    dBodyID frame = phys_bike_get_frame_body(bike);
    float P[3], V[3];
    phys_vec_to_float(P, dBodyGetPosition(frame));
    phys_vec_to_float(V, dBodyGetLinearVel(frame));
    const float *Q = view_camera.position;
    const float *Vq = view_camera.velocity;
    // Points from the bike to the camera, so a positive velocity along it means the bike is
    // approaching or the camera is receding.
    float D[3] = {Q[0] - P[0], Q[1] - P[1], Q[2] - P[2]};
    float d2 = D[0] * D[0] + D[1] * D[1] + D[2] * D[2];
    float d = sqrtf(d2);

    float ratio = 1.0f, pan = 0.0f;
    // Closer than 1/32 the direction is undefined, so pitch and pan stay neutral and nothing is
    // divided by a zero distance.
    if (d2 >= 1.0f / 1024.0f) {
        float u[3] = {D[0] / d, D[1] / d, D[2] / d};
        const float c = ENGINE_SPEED_OF_SOUND;
        float num = 1.0f - (Vq[0] * u[0] + Vq[1] * u[1] + Vq[2] * u[2]) / c;
        // A bike nearing a still camera at a tenth of the speed of sound gives 0.9, so the rate
        // rises from 44100 to 49000.
        float den = 1.0f - (V[0] * u[0] + V[1] * u[1] + V[2] * u[2]) / c;
        ratio = num <= 8.0f * den ? num / den : 0.125f;
        const float *rot = view_camera.rotation;
        // Negated because u points towards the camera, while the pan needs the direction from the
        // camera to the bike.
        pan = -(u[0] * rot[0] + u[1] * rot[3] + u[2] * rot[6]);
    }
    // Only NaN differs from itself, so these tests replace it before the conversions to int.
    if (ratio != ratio)
        ratio = 1.0f;
    if (pan != pan)
        pan = 0.0f;
    qwil_sound_set_rate(voice->sound, (int)clampf(ratio * (float)SYNTH_RATE, 100.0f, 1000000.0f));

    // The divisor is 1 up to distance 1, 2 at 49 and 5 at 193; nearer or NaN distances are held at
    // 1.
    float a = 1.0f + (d - 1.0f) / 48.0f;
    if (!(a >= 1.0f))
        a = 1.0f;
    qwil_sound_set_volume(voice->sound,
                          (int)clampf(volume * voice->voice_gain * 32767.0f / a, 0.0f, 32767.0f));
    qwil_sound_set_pan(voice->sound, (int)(clampf(pan, -1.0f, 1.0f) * 32767.0f));
}

void snd_engine_synth(int slot, const BikeObject *bike, float volume)
{
    // Checked before indexing, so a slot outside the array is ignored.
    if (slot < 0 || slot >= ENGINE_VOICE_COUNT)
        return;
    snd_engine_synth_voice(&engine_voices[slot], bike, volume);
}
