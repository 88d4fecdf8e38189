#pragma once

#include <QString>

#include <memory>

class AppState;

// What a window model asks of the application's windows of their own (one per
// site key) and of the Project Configuration window. The window implements it
// beside its WindowServices and hands it to its model; a model without a
// window has no such windows and opens none.
class ProjectWindowServices {
public:
    virtual ~ProjectWindowServices() = default;

    // Opens the Project Configuration window of the site for the model.
    virtual void openProjectConfiguration(AppState &state, const QString &siteKey, bool focusBaseURL);
    // The model of the key's window, or none.
    virtual AppState *projectWindowState(const QString &siteKey);
    // Brings the key's window to the front; nothing when it has none.
    virtual void focusProjectWindow(const QString &siteKey);
    // Opens a window for the model, titled from the name, under the key.
    virtual void openProjectWindow(std::shared_ptr<AppState> state, const QString &name, const QString &siteKey);

    // The services of a model without a window: none of these windows.
    static ProjectWindowServices &none();
};
