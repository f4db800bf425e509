// The gradient, object and export tools as the editor's tool table.
#pragma once

// Installs the table into the editor (edit_set_tools).
void edit_tools_install(void);
