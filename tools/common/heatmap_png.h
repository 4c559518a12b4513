#pragma once

#include <array>
#include <string>

#include "tools/common/lsc_stats.h"

namespace velqa::tools {

// Draws the four lens-shading planes side by side as heatmaps, each with its colour scale and
// the scale's ends written under it, into one PNG. Throws ToolError when the file cannot be
// written.
void writeHeatmapPng(const std::string &path, const std::array<Plane, 4> &planes, const Grid &grid);

} // namespace velqa::tools
