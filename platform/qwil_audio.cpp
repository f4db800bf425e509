// Sound interface.

#include "platform/qwil_audio.h"

int qwil_audio_close(QwilAudio *audio)
{
    // No sound driver exists yet, so no handle can be open.
    return audio ? 1 : 0;
}
