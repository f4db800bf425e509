// The sound outputs: under the waveOut driver an SDL audio device fed
// through SDL's queue, under the DirectSound driver's library an SDL audio
// device whose callback mixes; 8-bit unsigned samples.

#include <SDL.h>

#include "platform/qwil_audio_dslib.h"
#include "platform/qwil_audio_internal.h"

static int sdl_start(char *name, int name_size, int *channels)
{
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
        return 0;
    *channels = 0;
    const char *device_name = nullptr;
    char *default_name = nullptr;
    SDL_AudioSpec spec;
    SDL_zero(spec);
    if (SDL_GetDefaultAudioInfo(&default_name, &spec, 0) == 0) {
        device_name = default_name;
        *channels = spec.channels;
    } else if (SDL_GetNumAudioDevices(0) > 0) {
        device_name = SDL_GetAudioDeviceName(0, 0);
        if (SDL_GetAudioDeviceSpec(0, 0, &spec) == 0)
            *channels = spec.channels;
    }
    if (!device_name)
        device_name = SDL_GetCurrentAudioDriver();
    SDL_snprintf(name, (size_t)name_size, "%s", device_name ? device_name : "sound device");
    SDL_free(default_name);
    return 1;
}

static void sdl_stop(void)
{
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

static unsigned sdl_open(int rate, int channels, int samples_per_fragment)
{
    SDL_AudioSpec want;
    SDL_zero(want);
    want.freq = rate;
    want.format = AUDIO_U8;
    want.channels = (Uint8)channels;
    // SDL's own buffer: the power of two that holds a fragment.
    int samples = 64;
    while (samples < samples_per_fragment && samples < 8192)
        samples *= 2;
    want.samples = (Uint16)samples;
    want.callback = nullptr;  // fed through the queue
    SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
    if (device)
        SDL_PauseAudioDevice(device, 0);
    return device;
}

static void sdl_close(unsigned device)
{
    SDL_CloseAudioDevice(device);
}

static int sdl_queue(unsigned device, const void *data, int bytes)
{
    return SDL_QueueAudio(device, data, (Uint32)bytes) == 0;
}

static unsigned sdl_queued(unsigned device)
{
    return SDL_GetQueuedAudioSize(device);
}

static void sdl_reset(unsigned device)
{
    SDL_ClearQueuedAudio(device);
}

const QwilWaveDevice qwil_sdl_wave_device = {
    sdl_start, sdl_stop, sdl_open, sdl_close, sdl_queue, sdl_queued, sdl_reset,
};

// ---------------------------------------------------------------- callback output

// The mix of one open callback device; SDL hands the context back.
struct SdlMixTarget {
    void (*mix)(void *, unsigned char *, int);
    void *context;
    int channels;
};

static void SDLCALL sdl_mix_callback(void *userdata, Uint8 *stream, int len)
{
    const SdlMixTarget *target = static_cast<const SdlMixTarget *>(userdata);
    target->mix(target->context, stream, len / target->channels);
}

enum { SDL_MIX_TARGETS = 8 };
static SdlMixTarget sdl_mix_targets[SDL_MIX_TARGETS];
static SDL_AudioDeviceID sdl_mix_devices[SDL_MIX_TARGETS];

static unsigned sdl_mix_open(int rate, int channels, void (*mix)(void *, unsigned char *, int),
                             void *context)
{
    int slot = 0;
    while (slot < SDL_MIX_TARGETS && sdl_mix_devices[slot])
        slot++;
    if (slot == SDL_MIX_TARGETS || SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
        return 0;
    sdl_mix_targets[slot] = SdlMixTarget{mix, context, channels};
    SDL_AudioSpec want;
    SDL_zero(want);
    want.freq = rate;
    want.format = AUDIO_U8;
    want.channels = (Uint8)channels;
    want.samples = 512;
    want.callback = sdl_mix_callback;
    want.userdata = &sdl_mix_targets[slot];
    // SDL converts to what the device takes, so the callback always gets
    // the format asked for.
    SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
    if (!device) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return 0;
    }
    sdl_mix_devices[slot] = device;
    SDL_PauseAudioDevice(device, 0);
    return (unsigned)slot + 1;
}

static void sdl_mix_close(unsigned output)
{
    if (output < 1 || output > SDL_MIX_TARGETS || !sdl_mix_devices[output - 1])
        return;
    // Returns once the callback has finished for good.
    SDL_CloseAudioDevice(sdl_mix_devices[output - 1]);
    sdl_mix_devices[output - 1] = 0;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

const QwilDsOutput qwil_sdl_ds_output = {sdl_mix_open, sdl_mix_close};
