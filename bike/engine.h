// Engine, drivetrain and brakes: automatic shifting, the engine torque from
// the model's curves, the clutch, the elastic coupling between the engine
// and the rear wheel, and the brakes as axle-hinge motors with antilock.
// The engine is no rigid body: its speed is integrated here.
#pragma once

struct BikeObject;

// Engine speed in rpm.
float phys_engine_rpm(const BikeObject *bike);
// Engine torque (ft-lbf) at the current speed and throttle.
float phys_engine_torque(const BikeObject *bike);
// One tick of the drivetrain and brakes.
void phys_drivetrain(BikeObject *bike);
