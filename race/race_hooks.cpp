// The hook tables, empty until their modules fill them.

#include "race/race_hooks.h"

RaceRobotHooks race_robot_hooks = {};
RaceNetState race_net = {};
RaceSetup race_setup = {};
