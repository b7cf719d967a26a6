// tervanstatusformats.h - the three renderings of a status snapshot: metrics text, JSON and the HTML page.
#pragma once

#include <string>

#include "tervanstatussnapshot.h"

// Prometheus text exposition format, version 0.0.4.
std::string RenderMetricsText(const TervanStatusSnapshot& snapshot);
extern const char* const MetricsContentType;

// One object: version, uptime, totals and one object per connection.
std::string RenderStatusJson(const TervanStatusSnapshot& snapshot);
extern const char* const JsonContentType;

// A self-contained page (no external assets) that reloads itself.
std::string RenderStatusPage(const TervanStatusSnapshot& snapshot);
extern const char* const PageContentType;
// Seconds between two reloads of the page.
constexpr int PageRefreshSeconds = 5;
