// The network client's and the front end's records, empty until their
// modules fill them, and the race's hooks below it.

#include "race/race_hooks.h"

#include "bike/phys_world.h"
#include "race/net_client.h"
#include "race/progress.h"
#include "world/timing.h"

RaceNetState race_net = {};
RaceSetup race_setup = {};

void race_install_hooks(void)
{
    phys_race.switch_points_passed = track_switch_points_passed;
    phys_race.bike_check_finished = race_bike_check_finished;
    net_install_hooks();
}
