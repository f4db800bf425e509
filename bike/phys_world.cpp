#include "bike/phys_world.h"

dWorldID phys_world;
dJointGroupID phys_contact_group;
PhysRaceContext phys_race;

static int phys_library_ready;

void phys_world_create(void)
{
    if (!phys_library_ready) {
        dInitODE2(0);
        phys_library_ready = 1;
    }
    if (phys_world)
        return;
    phys_world = dWorldCreate();
    dWorldSetGravity(phys_world, 0, -32, 0);
    phys_contact_group = dJointGroupCreate(0);
}

void phys_world_destroy(void)
{
    if (phys_contact_group) {
        dJointGroupDestroy(phys_contact_group);
        phys_contact_group = nullptr;
    }
    if (phys_world) {
        dWorldDestroy(phys_world);
        phys_world = nullptr;
    }
}

void phys_library_close(void)
{
    if (phys_library_ready) {
        dCloseODE();
        phys_library_ready = 0;
    }
}
