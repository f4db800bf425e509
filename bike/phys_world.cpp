#include "bike/phys_world.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "bike/phys_islands.h"
#include "platform/qwil_base.h"

dWorldID phys_world;
dJointGroupID phys_contact_group;
PhysRaceContext phys_race;

static int phys_library_ready;

static std::mutex joint_lock;
static std::atomic<bool> joints_shared;

void phys_world_share_joints(int on)
{
    joints_shared.store(on != 0, std::memory_order_relaxed);
}

void phys_world_joints_lock(void)
{
    if (joints_shared.load(std::memory_order_relaxed))
        joint_lock.lock();
}

void phys_world_joints_unlock(void)
{
    if (joints_shared.load(std::memory_order_relaxed))
        joint_lock.unlock();
}

// The physics library's text, named as the library's: to standard error
// as its own handlers print it, and to the log.
static void library_text(const char *kind, int num, const char *format, va_list args)
{
    char text[1024];
    vsnprintf(text, sizeof text, format ? format : "", args);
    fprintf(stderr, "ODE %s %d: %s\n", kind, num, text);
    fflush(stderr);
    qwil_log("ODE %s %d: %s\n", kind, num, text);
}

static void library_message(int num, const char *format, va_list args)
{
    library_text("Message", num, format, args);
}

// The library's errors and failed internal checks leave it in no state to
// go on: after the text the program ends, as the library's own handlers
// end it (the library expects neither handler to return).
static void library_error(int num, const char *format, va_list args)
{
    library_text("Error", num, format, args);
    abort();
}

static void library_debug(int num, const char *format, va_list args)
{
    library_text("INTERNAL ERROR", num, format, args);
    abort();
}

void phys_library_handlers_install(void)
{
    dSetMessageHandler(library_message);
    dSetErrorHandler(library_error);
    dSetDebugHandler(library_debug);
}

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
    // The step's calls always go through our own threading, so that the
    // thread count can change between steps without the library's objects
    // of one threading being used with another.
    dWorldSetStepThreadingImplementation(phys_world, phys_islands_functions(), phys_islands_impl());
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

void phys_world_step(void)
{
    dWorldStep(phys_world, TICK_SECONDS);
    dJointGroupEmpty(phys_contact_group);
}

void phys_world_set_step_threads(int threads)
{
    phys_islands_set_threads(threads);
}

int phys_world_step_threads(void)
{
    return phys_islands_threads();
}

void phys_library_close(void)
{
    if (phys_library_ready) {
        dCloseODE();
        phys_library_ready = 0;
    }
}

void phys_spring_params(dReal k, dReal c, dReal *erp, dReal *cfm)
{
    dReal hk = (dReal)TICK_SECONDS * k;
    *erp = hk / (hk + c);
    *cfm = 1 / (hk + c);
}

void phys_spring_contact(dBodyID body1, dBodyID body2, const dReal pos[3], const dReal normal[3],
                         dReal depth, dReal erp, dReal cfm)
{
    dContact contact;
    memset(&contact, 0, sizeof contact);
    contact.surface.mode = dContactSoftERP | dContactSoftCFM;
    contact.surface.mu = 0;
    contact.surface.soft_erp = erp;
    contact.surface.soft_cfm = cfm;
    for (int i = 0; i < 3; i++) {
        contact.geom.pos[i] = pos[i];
        contact.geom.normal[i] = normal[i];
    }
    contact.geom.depth = depth;
    PhysJointMaking making;
    dJointID joint = dJointCreateContact(phys_world, phys_contact_group, &contact);
    dJointAttach(joint, body1, body2);
}

void phys_body_motor(dBodyID body, const dReal axis[3], dReal vel, dReal fmax)
{
    PhysJointMaking making;
    dJointID motor = dJointCreateAMotor(phys_world, phys_contact_group);
    dJointAttach(motor, body, nullptr);
    dJointSetAMotorNumAxes(motor, 1);
    dJointSetAMotorAxis(motor, 0, 0, axis[0], axis[1], axis[2]);
    dJointSetAMotorParam(motor, dParamVel, vel);
    dJointSetAMotorParam(motor, dParamFMax, fmax);
}
