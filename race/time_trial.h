// The time trial's laps, run by the race tick after everything else of
// the tick: the ghost's and the player's timed laps with the best and last
// lap times, the fast-lap demo kept as a copy of the last lap when the
// player beats the ghost (or there is none yet), and the next lap's
// ghosts from it.
#pragma once

// After the tick: the completed laps of slot 0 (the player) and slot 1
// (the first ghost) before it, 0 for an empty slot. Rebuilds the standings.
void time_trial_laps(int player_laps_before, int ghost_laps_before);
