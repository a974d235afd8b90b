#pragma once
// The one process-wide settings document, held as an immutable snapshot. Readers
// take a snapshot and keep it as long as they like; writers copy, change and publish.
#include <functional>
#include <memory>

#include "backend/config/settings.h"

namespace vesk::config {

// The current document (never null; empty before start-up loads it).
std::shared_ptr<const SettingsForm> Snapshot();

// Applies fn to a copy of the current document and publishes the copy. Writers are
// serialised, so no change is lost between concurrent writers.
Error Modify(const std::function<Error(SettingsForm&)>& fn);

// Replaces the whole document (start-up).
void Publish(SettingsForm doc);

// Where Save writes: the configuration file path, set by the configuration step.
void SetConfigFilePath(const std::string& path);
std::string ConfigFilePath();

// The first transServices entry whose name equals name exactly, as an engine view;
// an empty view when there is none.
Service ServiceFor(const std::string& name);

}  // namespace vesk::config
