// The robots' place in the race: fills the race's robot hook table with
// the driver and the line-pool bookkeeping. Start-up (and any harness that
// races robots) calls it once before the first race.
#pragma once

void ai_install_race_hooks(void);
