// The race's robot hooks filled with the robots' own functions.

#include "race/ai_hooks.h"

#include "race/ai_drive.h"
#include "race/ai_lines.h"
#include "race/race_hooks.h"

// Fills the race's hook table with the driver and line-pool functions, so race code can reach the
// robots through pointers.
void ai_install_race_hooks(void)
{
    race_robot_hooks.update = ai_update;
    race_robot_hooks.set_personality = ai_set_personality;
    race_robot_hooks.save_and_reset_lines = ai_save_and_reset_lines;
    race_robot_hooks.read_lines = ai_read_lines;
    // Bound to the preparing function, so crowded first-lap segments are thinned before the tables
    // are built.
    race_robot_hooks.analyze_lines = ai_prepare_lines;
    race_robot_hooks.reset_picks = ai_reset_picks;
    race_robot_hooks.sample = ai_progress_sample;
    race_robot_hooks.spoil_path = ai_spoil_path;
    race_robot_hooks.switch_point = ai_switch_point;
    race_robot_hooks.finished = ai_finish_slowdown;
}
