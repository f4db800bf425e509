// The network client's and the front end's records, empty until their
// modules fill them.

#include "race/race_hooks.h"

RaceNetState race_net = {};
RaceSetup race_setup = {};
