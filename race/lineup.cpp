// Line-ups: the robot identity table and order, the working line-up and
// the start positions.

#include "race/lineup.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/util.h"

// Race numbers 20..99 in row order. Rows 0-19 ride 125 cc two-strokes,
// 20-79 250 cc four-strokes.
const RobotIdentity robot_identities[ROBOT_IDENTITY_COUNT] = {
    {"20", "wendle", "kx125", "@rider_body-alt1.png", "@rider_head-alt1.png", nullptr, nullptr},
    {"21", "wendle", "kx125", "@rider_body-alt2.png", "@rider_head-alt2.png", nullptr, nullptr},
    {"22", "wendle", "kx125", "@rider_body-alt3.png", nullptr, "@kx125-alt2.png", "@wheels-alt2.png"},
    {"23", "wendle", "kx125", "@rider_body-alt1.png", nullptr, "@kx125-alt1.png", "@wheels-alt1.png"},
    {"24", "wendle", "kx125", nullptr, "@rider_head-alt3.png", "@kx125-alt2.png", "@wheels-alt2.png"},
    {"25", "wendle", "yz125", "@rider_body-alt1.png", "@rider_head-alt1.png", nullptr, nullptr},
    {"26", "wendle", "yz125", "@rider_body-alt2.png", "@rider_head-alt2.png", nullptr, nullptr},
    {"27", "wendle", "yz125", "@rider_body-alt3.png", nullptr, "@yz125-alt2.png", "@wheels-alt2.png"},
    {"28", "wendle", "yz125", "@rider_body-alt1.png", nullptr, "@yz125-alt1.png", "@wheels-alt1.png"},
    {"29", "wendle", "yz125", nullptr, "@rider_head-alt3.png", "@yz125-alt2.png", "@wheels-alt2.png"},
    {"30", "wendle", "cr125", "@rider_body-alt1.png", "@rider_head-alt1.png", nullptr, nullptr},
    {"31", "wendle", "cr125", "@rider_body-alt2.png", "@rider_head-alt2.png", nullptr, nullptr},
    {"32", "wendle", "cr125", "@rider_body-alt3.png", nullptr, "@cr125-alt2.png", "@wheels-alt2.png"},
    {"33", "wendle", "cr125", "@rider_body-alt1.png", nullptr, "@cr125-alt1.png", "@wheels-alt1.png"},
    {"34", "wendle", "cr125", nullptr, "@rider_head-alt3.png", "@cr125-alt2.png", "@wheels-alt2.png"},
    {"35", "wendle", "rm125", "@rider_body-alt1.png", "@rider_head-alt1.png", nullptr, nullptr},
    {"36", "wendle", "rm125", "@rider_body-alt2.png", "@rider_head-alt2.png", nullptr, nullptr},
    {"37", "wendle", "rm125", "@rider_body-alt3.png", nullptr, "@rm125-alt2.png", "@wheels-alt2.png"},
    {"38", "wendle", "rm125", "@rider_body-alt1.png", nullptr, "@rm125-alt1.png", "@wheels-alt1.png"},
    {"39", "wendle", "rm125", nullptr, "@rider_head-alt3.png", "@rm125-alt2.png", "@wheels-alt2.png"},
    {"40", "jorn", "crf250", "@rider_body-alt1.png", "@rider_head-alt1.png", nullptr, nullptr},
    {"41", "jorn", "crf250", "@rider_body-alt2.png", "@rider_head-alt2.png", nullptr, nullptr},
    {"42", "jorn", "crf250", "@rider_body-alt3.png", nullptr, "@crf250-alt2.png", "@wheels-alt2.png"},
    {"43", "jorn", "crf250", "@rider_body-alt1.png", nullptr, "@crf250-alt1.png", "@wheels-alt1.png"},
    {"44", "jorn", "crf250", nullptr, "@rider_head-alt3.png", "@crf250-alt2.png", "@wheels-alt2.png"},
    {"45", "jorn", "kx250f", "@rider_body-alt1.png", "@rider_head-alt1.png", nullptr, nullptr},
    {"46", "jorn", "kx250f", "@rider_body-alt2.png", "@rider_head-alt2.png", nullptr, nullptr},
    {"47", "jorn", "kx250f", "@rider_body-alt3.png", nullptr, "@kx250f-alt2.png", "@wheels-alt2.png"},
    {"48", "jorn", "kx250f", "@rider_body-alt1.png", nullptr, "@kx250f-alt1.png", "@wheels-alt1.png"},
    {"49", "jorn", "kx250f", nullptr, "@rider_head-alt3.png", "@kx250f-alt2.png", "@wheels-alt2.png"},
    {"50", "jorn", "rmz250", "@rider_body-alt1.png", "@rider_head-alt1.png", nullptr, nullptr},
    {"51", "jorn", "rmz250", "@rider_body-alt2.png", "@rider_head-alt2.png", nullptr, nullptr},
    {"52", "jorn", "rmz250", "@rider_body-alt3.png", nullptr, "@rmz250-alt2.png", "@wheels-alt2.png"},
    {"53", "jorn", "rmz250", "@rider_body-alt1.png", nullptr, "@rmz250-alt1.png", "@wheels-alt1.png"},
    {"54", "jorn", "yz250f", "@rider_body-alt1.png", "@rider_head-alt1.png", nullptr, nullptr},
    {"55", "jorn", "yz250f", "@rider_body-alt2.png", "@rider_head-alt2.png", nullptr, nullptr},
    {"56", "jorn", "yz250f", "@rider_body-alt3.png", nullptr, "@yz250f-alt2.png", "@wheels-alt2.png"},
    {"57", "jorn", "yz250f", "@rider_body-alt1.png", nullptr, "@yz250f-alt1.png", "@wheels-alt1.png"},
    {"58", "jorn", "yz250f", nullptr, "@rider_head-alt3.png", "@yz250f-alt2.png", "@wheels-alt2.png"},
    {"59", "jorn", "yz250f_se(2006)", "@rider_body-alt1.png", "@rider_head-alt1.png", nullptr, nullptr},
    {"60", "wendle", "crf250", "@rider_body-alt1.png", "@rider_head-alt1.png", nullptr, nullptr},
    {"61", "wendle", "crf250", "@rider_body-alt2.png", "@rider_head-alt2.png", nullptr, nullptr},
    {"62", "wendle", "crf250", "@rider_body-alt3.png", nullptr, "@crf250-alt2.png", "@wheels-alt2.png"},
    {"63", "wendle", "crf250", "@rider_body-alt1.png", nullptr, "@crf250-alt1.png", "@wheels-alt1.png"},
    {"64", "wendle", "crf250", nullptr, "@rider_head-alt3.png", "@crf250-alt2.png", "@wheels-alt2.png"},
    {"65", "wendle", "kx250f", "@rider_body-alt1.png", "@rider_head-alt1.png", nullptr, nullptr},
    {"66", "wendle", "kx250f", "@rider_body-alt2.png", "@rider_head-alt2.png", nullptr, nullptr},
    {"67", "wendle", "kx250f", "@rider_body-alt3.png", nullptr, "@kx250f-alt2.png", "@wheels-alt2.png"},
    {"68", "wendle", "kx250f", "@rider_body-alt1.png", nullptr, "@kx250f-alt1.png", "@wheels-alt1.png"},
    {"69", "wendle", "kx250f", nullptr, "@rider_head-alt3.png", "@kx250f-alt2.png", "@wheels-alt2.png"},
    {"70", "wendle", "rmz250", "@rider_body-alt1.png", "@rider_head-alt1.png", nullptr, nullptr},
    {"71", "wendle", "rmz250", "@rider_body-alt2.png", "@rider_head-alt2.png", nullptr, nullptr},
    {"72", "wendle", "rmz250", "@rider_body-alt3.png", nullptr, "@rmz250-alt2.png", "@wheels-alt2.png"},
    {"73", "wendle", "rmz250", "@rider_body-alt1.png", nullptr, "@rmz250-alt1.png", "@wheels-alt1.png"},
    {"74", "wendle", "rmz250", nullptr, "@rider_head-alt3.png", "@rmz250-alt2.png", "@wheels-alt2.png"},
    {"75", "wendle", "yz250f", "@rider_body-alt1.png", "@rider_head-alt1.png", nullptr, nullptr},
    {"76", "wendle", "yz250f", "@rider_body-alt2.png", "@rider_head-alt2.png", nullptr, nullptr},
    {"77", "wendle", "yz250f", "@rider_body-alt3.png", nullptr, "@yz250f-alt2.png", "@wheels-alt2.png"},
    {"78", "wendle", "yz250f", "@rider_body-alt1.png", nullptr, "@yz250f-alt1.png", "@wheels-alt1.png"},
    {"79", "wendle", "yz250f_se(2006)", "@rider_body-alt1.png", "@rider_head-alt1.png", nullptr, nullptr},
    {"80", "tarvo", "crf250", "@rider_body-alt1.png", "@rider_head-alt1.png", "@crf250-alt1.png", "@wheels-alt1.png"},
    {"81", "tarvo", "crf250", "@rider_body-alt2.png", "@rider_head-alt2.png", "@crf250-alt2.png", "@wheels-alt2.png"},
    {"82", "tarvo", "crf250", "@rider_body-alt3.png", "@rider_head-alt3.png", "@crf250-alt1.png", "@wheels-alt1.png"},
    {"83", "tarvo", "crf250", "@rider_body-alt2.png", "@rider_head-alt1.png", "@crf250-alt2.png", "@wheels-alt2.png"},
    {"84", "tarvo", "crf250", "@rider_body-alt1.png", "@rider_head-alt3.png", "@crf250-alt1.png", "@wheels-alt1.png"},
    {"85", "tarvo", "kx250f", "@rider_body-alt1.png", "@rider_head-alt1.png", "@kx250f-alt1.png", "@wheels-alt1.png"},
    {"86", "tarvo", "kx250f", "@rider_body-alt2.png", "@rider_head-alt2.png", "@kx250f-alt2.png", "@wheels-alt2.png"},
    {"87", "tarvo", "kx250f", "@rider_body-alt3.png", "@rider_head-alt3.png", "@kx250f-alt1.png", "@wheels-alt1.png"},
    {"88", "tarvo", "kx250f", "@rider_body-alt2.png", "@rider_head-alt1.png", "@kx250f-alt2.png", "@wheels-alt2.png"},
    {"89", "tarvo", "kx250f", "@rider_body-alt1.png", "@rider_head-alt3.png", "@kx250f-alt1.png", "@wheels-alt1.png"},
    {"90", "tarvo", "yz250f", "@rider_body-alt1.png", "@rider_head-alt1.png", "@yz250f-alt1.png", "@wheels-alt1.png"},
    {"91", "tarvo", "yz250f", "@rider_body-alt2.png", "@rider_head-alt2.png", "@yz250f-alt2.png", "@wheels-alt2.png"},
    {"92", "tarvo", "yz250f", "@rider_body-alt3.png", "@rider_head-alt3.png", "@yz250f-alt1.png", "@wheels-alt1.png"},
    {"93", "tarvo", "yz250f", "@rider_body-alt2.png", "@rider_head-alt1.png", "@yz250f-alt2.png", "@wheels-alt2.png"},
    {"94", "tarvo", "yz250f", "@rider_body-alt1.png", "@rider_head-alt3.png", "@yz250f-alt1.png", "@wheels-alt1.png"},
    {"95", "tarvo", "rmz250", "@rider_body-alt1.png", "@rider_head-alt1.png", "@rmz250-alt1.png", "@wheels-alt1.png"},
    {"96", "tarvo", "rmz250", "@rider_body-alt2.png", "@rider_head-alt2.png", "@rmz250-alt2.png", "@wheels-alt2.png"},
    {"97", "tarvo", "rmz250", "@rider_body-alt3.png", "@rider_head-alt3.png", "@rmz250-alt1.png", "@wheels-alt1.png"},
    {"98", "tarvo", "rmz250", "@rider_body-alt2.png", "@rider_head-alt1.png", "@rmz250-alt2.png", "@wheels-alt2.png"},
    {"99", "tarvo", "rmz250", "@rider_body-alt1.png", "@rider_head-alt3.png", "@rmz250-alt1.png", "@wheels-alt1.png"},
};

// Maps a robot's position in the draw to a row of robot_identities. lineup_shuffle_identities has
// to fill it first; until then each entry is 0 and every position names the first row.
// lineup_robot_identity also swaps entries while it answers, so the content depends on the calls
// made since the last shuffle. Both change it by swaps alone once it is filled, so each row stays
// in it exactly once.
int identity_order[ROBOT_IDENTITY_COUNT];

// Deals a new order. Starting again from 0, 1, 2 and so on discards the swaps
// lineup_robot_identity made for the previous line-up, and seeding right before the draws makes
// the order depend on the seed instead of on earlier use of the generator. The seeding affects
// other users of util_rand too.
void lineup_shuffle_identities(uint32_t seed)
{
    for (int i = 0; i < ROBOT_IDENTITY_COUNT; i++)
        identity_order[i] = i;
    util_rand_seed(seed);
    for (int j = ROBOT_IDENTITY_COUNT - 1; j >= 1; j--) {
        // k is taken modulo j, not j + 1, so an entry is never swapped with itself and no row ends
        // at its own index. With three rows, drawing k = 0 for j = 2 gives 2, 1, 0, and the last
        // step, where k can only be 0, gives 1, 2, 0. Changing the modulus would change the order
        // that every seed produces.
        int k = (int)((util_rand() >> 16) % (uint32_t)j);
        int t = identity_order[j];
        identity_order[j] = identity_order[k];
        identity_order[k] = t;
    }
}

// The human rides alone in slot 0. lineup_working also falls back on this when it is given no
// line-up.
void lineup_time_trial(int out[LINEUP_SLOTS])
{
    out[0] = LINEUP_HUMAN;
    for (int s = 1; s < LINEUP_SLOTS; s++)
        out[s] = LINEUP_EMPTY;
}

// Builds the line-up to race with in out and picks the slot to watch, leaving the caller's line-up
// as it was. The view goes to the first occupied slot and then, if there is a human, to the human.
// For empty, robot, human, human the view is first 1 and then 2, and slot 3 is emptied.
void lineup_working(const int *lineup, int demo_playback, int out[LINEUP_SLOTS], int *viewed_slot)
{
    // A line-up that is passed in must hold LINEUP_SLOTS values and may not overlap out.
    if (lineup)
        memcpy(out, lineup, sizeof(int) * LINEUP_SLOTS);
    else
        lineup_time_trial(out);

    // k ends at the first occupied slot, or at LINEUP_SLOTS when there is none.
    int k = 0;
    while (k < LINEUP_SLOTS && out[k] == LINEUP_EMPTY)
        k++;
    if (!demo_playback) {
        // A race needs at least one rider, so an empty line-up gets a robot in slot 0. viewed_slot
        // is not written in this case and keeps the caller's value. In playback an empty line-up
        // stays empty and the view falls back to slot 0.
        if (k == LINEUP_SLOTS)
            out[0] = LINEUP_ROBOT;
        else
            *viewed_slot = k;
    } else {
        *viewed_slot = k < LINEUP_SLOTS ? k : 0;
    }

    // Keeps at most one human, the one in the lowest slot, and empties the slots of the others.
    // This runs after the first choice of view so that the human takes it even when robots stand
    // in lower slots.
    int human_seen = 0;
    for (int s = 0; s < LINEUP_SLOTS; s++) {
        if (out[s] != LINEUP_HUMAN)
            continue;
        if (human_seen) {
            out[s] = LINEUP_EMPTY;
        } else {
            human_seen = 1;
            *viewed_slot = s;
        }
    }
}

namespace {

// The engine class is read from the bike's name, so "yz250f_se(2006)" counts as a four-stroke
// through its "250". Any other value is matched by race number, compared as text. series_number is
// therefore used in the default case alone.
bool identity_matches(int value, const RobotIdentity *id, const char *series_number)
{
    switch (value) {
    case LINEUP_ROBOT_2STROKE:
        return strstr(id->bike, "125") != nullptr;
    case LINEUP_ROBOT_4STROKE:
        return strstr(id->bike, "250") != nullptr;
    default:
        return strcmp(id->number, series_number) == 0;
    }
}

}  // namespace

// Returns the row of robot_identities for the n-th robot, where value says what kind is wanted. A
// plain robot takes whatever stands at position n. For the other kinds a suitable row is first
// swapped into that position, so calls should run through n in ascending order: the search looks
// at later positions only and leaves those already handed out alone.
int lineup_robot_identity(int value, int n)
{
    // More robots than identities (a series may name up to 159 riders)
    // take the order from the start again.
    int p = n % ROBOT_IDENTITY_COUNT;
    // In C++ the remainder of a negative n is negative or zero. With 80 identities, n = -1 becomes
    // 79, while n = 80 has already become 0.
    if (p < 0)
        p += ROBOT_IDENTITY_COUNT;

    bool searched = value == LINEUP_ROBOT_2STROKE || value == LINEUP_ROBOT_4STROKE ||
                    value >= LINEUP_SERIES;
    if (searched) {
        char series_number[16] = "";
        if (value >= LINEUP_SERIES)
            snprintf(series_number, sizeof series_number, "%d", value - LINEUP_SERIES);
        // The search runs from the end down to p + 1. For series number 42 the wanted row is 22;
        // if it stands at position 50 and p is 3, the two entries change places and 22 is
        // returned. The displaced row stays available at 50 for a later robot.
        for (int q = ROBOT_IDENTITY_COUNT - 1; q > p; q--) {
            if (identity_matches(value, &robot_identities[identity_order[q]], series_number)) {
                int t = identity_order[q];
                identity_order[q] = identity_order[p];
                identity_order[p] = t;
                break;
            }
        }
    }
    // Without a swap the entry already at p is used. That is right when it is itself the only
    // match left, so p needs no test of its own. If no row matches, as for a series number outside
    // 20 to 99, the robot gets this row regardless of the kind asked for.
    return identity_order[p];
}

// Gives the x, z and heading for slot s. Slots fill the gates in order and then begin another row
// at the same gates. s must not be negative, since it is used to index the gate arrays.
void lineup_start_position(int s, int gate_count, const float *gate_x, const float *gate_z,
                           const float *gate_angle, float extent, float out[3])
{
    if (gate_count > 0) {
        int g = s % gate_count;
        int r = s / gate_count;
        float a = gate_angle[g];
        // Rows are 10 units apart and the first stands 0.625 from the gate. With 40 gates, slot 45
        // gets gate 5 in row 1, 10.625 units from it along (sin a, cos a); for an angle of 0 that
        // is straight along +z.
        float back = ((float)r + 0.0625f) * 10.0f;
        out[0] = gate_x[g] + sinf(a) * back;
        out[1] = gate_z[g] + cosf(a) * back;
        out[2] = a;
    } else {
        // Without gates the riders line up from the middle of the terrain, 5 units apart along x
        // and all with heading 0. With an extent of 1000, slot 3 stands at x = 515, z = 500. The
        // gate arrays are not read here, so they may be null.
        out[0] = extent / 2.0f + 5.0f * (float)s;
        out[1] = extent / 2.0f;
        out[2] = 0.0f;
    }
}
