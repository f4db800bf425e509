// Sound interface: the open driver's handle and its operations.
#pragma once

struct QwilAudio;

int qwil_audio_close(QwilAudio *audio);
