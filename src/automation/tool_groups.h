/*
 * Declares the makers that toolGroupMakers() lists by name, which spares that code from knowing
 * the group classes themselves.
 */
#pragma once

// The tool groups of this folder, each made for one server's windows; each
// is defined, with its handlers, in its tool_handlers_*.cpp.

#include "automation/tool_group.h"

// Each maker has the signature of TRVToolGroupMaker and hands ownership of the new group to the
// caller. The group keeps a reference to the windows, so they must outlive it. A maker added here
// takes effect once toolGroupMakers() lists it.
std::unique_ptr<TRVToolGroup> makeWindowTools(const TRVToolWindows &windows);
std::unique_ptr<TRVToolGroup> makeConnectionTools(const TRVToolWindows &windows);
std::unique_ptr<TRVToolGroup> makeServerFileTools(const TRVToolWindows &windows);
std::unique_ptr<TRVToolGroup> makePublishTools(const TRVToolWindows &windows);
std::unique_ptr<TRVToolGroup> makeFileTools(const TRVToolWindows &windows);
std::unique_ptr<TRVToolGroup> makeDocumentTools(const TRVToolWindows &windows);
std::unique_ptr<TRVToolGroup> makeProjectSearchTools(const TRVToolWindows &windows);
std::unique_ptr<TRVToolGroup> makeSettingsTools(const TRVToolWindows &windows);
std::unique_ptr<TRVToolGroup> makeAIKeyTools(const TRVToolWindows &windows);
std::unique_ptr<TRVToolGroup> makeSnippetTools(const TRVToolWindows &windows);
std::unique_ptr<TRVToolGroup> makeAssistantTools(const TRVToolWindows &windows);
std::unique_ptr<TRVToolGroup> makeViewTools(const TRVToolWindows &windows);
std::unique_ptr<TRVToolGroup> makeAccountTools(const TRVToolWindows &windows);
