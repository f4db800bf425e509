// Engine sounds: a ".braap" description ("s/e.braap", found for the
// graphics name "@s/e.png"), a sound table ("s/t.table") and a raw sample
// file ("s/r.raw"), the input's three parts. Tables stay cached for the
// run, so the ones this input loaded are dropped again (raw files stay in
// the sample cache: only the first input's raw file is read).
#include <stdlib.h>
#include <string.h>

#include "bike/snd_engine.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_init();
    std::vector<std::string> parts = fuzz_split(data, size, 3);
    fuzz_put("s/e.braap", parts[0]);
    if (parts.size() > 1)
        fuzz_put("s/t.table", parts[1]);
    if (parts.size() > 2)
        fuzz_put("s/r.raw", parts[2]);
    static EngineVoice voice;
    static bool built_in_ready;
    if (!built_in_ready) {  // the built-in tables stay
        snd_engine_load(&voice, nullptr, nullptr);
        snd_engine_free(&voice);
        built_in_ready = true;
    }
    SoundTable *before = sound_tables;
    snd_engine_load(&voice, nullptr, "@s/e.png");
    snd_load_sound_table("@s/t.table");
    snd_engine_free(&voice);
    while (sound_tables != before) {
        SoundTable *t = sound_tables;
        sound_tables = t->next;
        for (int i = 0; i < t->rows * t->columns; i++)
            free(t->cells[i].remap);  // samples belong to the sample cache
        free(t);
    }
    fuzz_clear();
    return 0;
}
