#include "sample_list.h"

namespace samples {

void RecordSampleList(app::SettingsStore&, const QString&) {}

}  // namespace samples
