// The Graphics/Sound Setup screen (cameras, field of view, volume, the
// video mode with its switch, the graphics presets and the driver strings)
// and the Advanced Graphics Setup screen (the twelve detail settings).
#pragma once

// The hit lists; once at start-up.
void menu_graphics_init(void);

void menu_draw_graphics_setup(void);
int menu_graphics_sound(int key);
void menu_draw_advanced_graphics(void);
int menu_advanced_graphics(int key);

// "Current Settings: " and the preset the twelve settings match, else
// "Custom".
const char *menu_current_settings_text(void);
// Switches the window to the Video Mode option i; 1 when the window layer
// took the request.
int menu_switch_video_mode(int i);
