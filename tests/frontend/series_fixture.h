// Points series made in memory for the series screens' tests: n robot
// riders numbered 101.., events that are each a round of their own unless
// told otherwise, installed as the whole series list.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "frontend/menu_series.h"
#include "race/series.h"

struct SeriesFixture {
    std::vector<PointsSeries> list;
    std::vector<std::vector<SeriesEvent>> events;
    std::vector<std::string> names;

    // count series of n riders and e events each; the list becomes
    // series_list.
    void make(int count, int n, int e)
    {
        list.assign((size_t)count, PointsSeries{});
        events.assign((size_t)count, std::vector<SeriesEvent>((size_t)e));
        names.clear();
        for (int s = 0; s < count; s++)
            names.push_back("Series " + std::to_string(s + 1));
        for (int s = 0; s < count; s++) {
            PointsSeries &p = list[(size_t)s];
            memset(&p, 0, sizeof p);
            p.name = names[(size_t)s].c_str();
            p.rider_count = n;
            for (int i = 0; i < n; i++)
                p.rider_numbers[i] = 101 + i;
            p.event_count = e;
            p.events = events[(size_t)s].data();
            for (int k = 0; k < e; k++) {
                SeriesEvent &ev = p.events[k];
                memset(&ev, 0, sizeof ev);
                ev.name = "Round";
                ev.laps = 1;
                ev.ranking_table[0] = 25;
                ev.ranking_table[1] = 20;
                ev.ranking_table[2] = 16;
            }
        }
        series_list = list.data();
        series_count = count;
        series_racing = -1;
        series_event_racing = -1;
    }
    ~SeriesFixture()
    {
        series_list = nullptr;
        series_count = 0;
        series_racing = -1;
        series_event_racing = -1;
    }
};
