// tervanmetrics.cpp - the process-wide counters.
#include "tervanmetrics.h"

// Holds the process's counters and counts settings reloads; a first load adds to neither reload
// counter, even when it fails.
TervanMetrics g_metrics;

void CountSettingsLoad(bool firstLoad, bool readable)
{
    if (firstLoad)
        return;
    CountMetric(g_metrics.settingsReloads);
    if (!readable)
        CountMetric(g_metrics.settingsReloadFailures);
}
