// Dab assists and the track target: at low speed the rider puts a foot
// down, holds the bike upright and, with "Dab When Stopped", stops it and
// turns it on the spot toward where the track goes on.
#pragma once

struct BikeObject;

// The effective maximum dab speed: max_dab_speed, at least 75 ft/s while
// the bike is knocked hard (knock_timer <= -512).
float phys_dab_speed(const BikeObject *bike);
// The dab-when-stopped stop (only with the assist on): the foot goes down
// as the bike slows, and near standstill both brakes and a hold act. It
// may override sit_dab and the brakes for this tick only (the force step
// restores them).
void phys_dab_when_stopped(BikeObject *bike);
// The dab amount, the turn toward the track and the upright push.
void phys_dab_assist(BikeObject *bike);
// Where the track goes on from this bike (world point): a robot's own
// line, else the best learned line of the rider's segment (k segments
// ahead), else the next timing gate. Without timing the frame's position.
void phys_track_target_point(BikeObject *bike, float out[3], int k);
