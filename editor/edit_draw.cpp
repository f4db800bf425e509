// Drawing of the editor view.
#include "editor/edit_draw.h"

void edit_draw(void)
{
}
