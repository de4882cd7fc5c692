// The layout files of config/, built into the program: the known layouts the finder tries first.
#pragma once

#include <string_view>
#include <vector>

namespace scrapers::layout {

struct ShippedLayout {
    std::string_view name;  // "info-list.yml"
    std::string_view text;
};

const std::vector<ShippedLayout>& shippedLayouts();

}  // namespace scrapers::layout
