#pragma once

#include <QString>

namespace app {
class SettingsStore;
}

namespace samples {

// Records the sample files beside the program in the settings while none
// are recorded. (Filled in with the sample collection.)
void RecordSampleList(app::SettingsStore& store, const QString& programFolder);

}  // namespace samples
