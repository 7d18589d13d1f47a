#pragma once

class QCoreApplication;

namespace kal {

// Product name, description and version for a program's application metadata.
void applyApplicationMetadata(QCoreApplication& app, const char* applicationName);

} // namespace kal
