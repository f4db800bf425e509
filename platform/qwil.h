// The platform library: everything the rest of the program may call.
#pragma once

#include "platform/qwil_audio.h"
#include "platform/qwil_base.h"
#include "platform/qwil_devices.h"
#include "platform/qwil_input.h"
#include "platform/qwil_window.h"
