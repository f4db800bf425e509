// Headless races for the generator, the benchmarks and the tests: the
// track and the bikes load without OpenGL (asset loaders that load
// nothing, no ground textures), so the robots' lines can be learned and a
// demo recorded during the build, where there is no display.
#pragma once

#include <string>

// Installs (true) or takes away (false) the loaders that stay away from
// OpenGL.
void gen_headless_loaders(bool on);
// Points the file layer at the game folder (data) and a home folder,
// installs the headless loaders, makes the physics world and the robot
// hooks; the one track folder becomes the track choice.
void gen_race_open(const std::string &game_dir, const std::string &home_dir, const char *folder);
// Ends racing (race_shutdown, which writes a learned pool) and puts the
// loaders back.
void gen_race_close(void);
