// The "C" locale for the calling thread while an EditCLocale lives, so the
// editor's text files hold '.' decimals whatever locale the user runs.
#pragma once

#include <locale.h>

class EditCLocale {
public:
    EditCLocale()
    {
        c_ = newlocale(LC_ALL_MASK, "C", (locale_t)0);
        if (c_)
            old_ = uselocale(c_);
    }
    ~EditCLocale()
    {
        if (c_) {
            uselocale(old_);
            freelocale(c_);
        }
    }
    EditCLocale(const EditCLocale &) = delete;
    EditCLocale &operator=(const EditCLocale &) = delete;

private:
    locale_t c_ = (locale_t)0;
    locale_t old_ = (locale_t)0;
};
