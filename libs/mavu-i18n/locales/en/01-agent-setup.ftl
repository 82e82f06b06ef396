# Background service (agent), Windows installer and its setup window.

## Background service
## Reasons the service gives when it can't do what was asked.

agent-no-server = No server configured
# $error: the network error.
agent-cannot-reach-server = Can't connect to the server: { $error }
agent-session-invalid = The session is invalid or has expired
agent-session-mismatch = Session verification failed
agent-connection-refused = Connection refused
agent-held = Disconnected by the owner. Connect again to continue.
agent-same-account-only = Console and port forwarding work only between devices on the same account
agent-previous-still-open = The previous connection hasn't ended yet, try again shortly
# macOS permissions; the path through System Settings uses "→" between steps.
agent-mac-needs-screen = Needs the “Screen Recording” permission: System Settings → Privacy & Security → Screen Recording, turn on “{ brand }”
agent-mac-needs-accessibility = Needs the “Accessibility” permission to control this Mac: System Settings → Privacy & Security → Accessibility, turn on “{ brand }”
agent-mac-needs-both = Needs the “Screen Recording” and “Accessibility” permissions: System Settings → Privacy & Security, turn on “{ brand }”
# X11 on Linux: why the screen can't be shared or controlled; $display: the X display's name, such as :0.
agent-x-no-display = No X display: DISPLAY isn't set for { brand }, so this screen can't be shared or controlled
agent-x-display-unreachable = Can't open the X display { $display }, so this screen can't be shared or controlled
agent-x-no-shm = The X display has no MIT-SHM extension, so this screen can't be shared
agent-x-no-xtest = The X display has no XTEST extension, so this computer can't be controlled
agent-x-no-shm-xtest = The X display has neither the MIT-SHM nor the XTEST extension, so this screen can't be shared or controlled
agent-busy-sign-in = This computer is being controlled remotely, so it can't be linked to an account. Sign in after the other side disconnects
agent-busy-switch = This computer is being controlled remotely, so this can't be turned on. Turn it on after the other side disconnects
agent-busy-password = This computer is being controlled remotely, so the password can't be set. Set it after the other side disconnects
agent-busy-login-request = This computer is being controlled remotely, so sign-in requests can't be handled here
agent-not-online-yet = Not connected to the server yet, try again shortly
agent-not-signed-in = This computer isn't signed in to an account
# $min: the least number of characters.
agent-password-too-short = The password must be at least { $min } characters
# $max: the most characters a password may have.
agent-password-too-long = The password can have at most { $max } characters
agent-password-unusable = The password can only contain printable characters: no line breaks, tabs or other control characters
agent-update-check-failed = Couldn't check for updates, check your network
agent-update-not-started = The installation didn't start
# Reason shown by the system for keeping the computer awake.
agent-awake-reason = { brand } is keeping this computer awake for a remote connection

## Windows installer: messages and dialogs

# $error: what went wrong.
setup-failed = Setup failed: { $error }
setup-guard-restored = The last update was interrupted, so the previous version was restored
setup-update-unfinished = An earlier update didn't finish. Run setup again to complete it.
# $version: the version now installed.
setup-updated = { brand } was updated to version { $version }
# $from: the installed version; $version: the new version; $path: the install folder.
setup-confirm-update =
    Update { brand } from version { $from } to { $version }?
    Install folder: { $path }
setup-confirm-install =
    Install { brand } { $version }?
    Install folder: { $path }
setup-installed = { brand } is installed
setup-confirm-uninstall = Remove { brand } from this computer?
setup-uninstalled = { brand } was removed from this computer
# Description of the Start menu shortcut.
setup-shortcut-description = Access and control your computers from anywhere

## Windows installer: the setup window

setup-window-title = { brand } Setup
# Subtitles under the window title.
setup-sub-version = Version { $version }
setup-sub-update = Update from { $from } to { $version }
setup-sub-same = Version { $version } is already installed
# $installed: the newer version that is already on this computer.
setup-sub-newer = A newer version ({ $installed }) is already installed
# Main buttons.
setup-install = Install
setup-update = Update
setup-reinstall = Reinstall
setup-open = Open { brand }
# $version: the older version this setup would install.
setup-downgrade = Install version { $version } anyway
# $terms and $privacy are the links setup-legal-terms and setup-legal-privacy.
setup-legal = By installing, you agree to the { $terms } and the { $privacy }.
setup-legal-terms = Terms of Service
setup-legal-privacy = Privacy Policy
setup-notice-incoming = Once installed, other devices can connect to this computer when you allow it.
setup-notice-busy = { brand } is in use. Open connections will be closed during the update.
setup-notice-components = Setup also installs the drivers for virtual displays and USB devices.
setup-progress-install = Installing…
setup-progress-update = Updating…
# Steps shown while installing.
setup-step-prepare = Preparing
setup-step-files = Copying files
setup-step-start = Starting the service
setup-step-components = Installing components
setup-step-finish = Finishing up
setup-done-install = { brand } is ready to use
setup-done-update = Updated to version { $version }
setup-done = Done
setup-close = Close
setup-failed-install = Installation failed
setup-failed-update = Update failed
# Why installing failed.
setup-reason-start = The service couldn't be started.
setup-reason-files = Some files couldn't be replaced. Close { brand } and try again.
setup-reason-disk = There isn't enough free disk space.
# $code: the error code.
setup-reason-other = Something went wrong (code { $code }).
# What state the computer was left in.
setup-outcome-restored = The previous version was restored and still works.
setup-outcome-clean = Nothing was changed on this computer.
setup-retry = Try again
setup-view-log = View log
setup-copy-details = Copy details
setup-copied = Copied

## Windows installer: uninstalling

setup-uninstall-title = Uninstall { brand }
setup-uninstall-body = This removes { brand } from this computer. Other devices will no longer be able to connect to it.
setup-uninstall-purge = Also delete settings and logs
setup-uninstall = Uninstall
setup-cancel = Cancel
setup-uninstall-notice-incoming = Someone is connected to this computer. Uninstalling disconnects them.
setup-uninstalling = Uninstalling…
setup-unstep-stop = Stopping the service
setup-unstep-components = Removing components
setup-unstep-files = Removing files
setup-uninstalled-title = { brand } was uninstalled
setup-uninstalled-kept = Your settings were kept in case you install it again.
setup-uninstalled-purged = Your settings and logs were deleted as well.
setup-uninstall-failed-title = Uninstall failed
setup-uninstall-failed-body = Some parts couldn't be removed. Restart the computer and try again.
