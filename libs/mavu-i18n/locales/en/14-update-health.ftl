# Update health: why a new version was rolled back.

## Update health

# $seconds: how long the new version had to stay online.
update-not-stable = The new version didn't stay online for { $seconds } seconds
update-went-offline = The new version went offline again after starting
update-not-online = The new version didn't come online within { $seconds } seconds
# Follows another reason, hence the lower-case start.
update-restore-failed = restoring the previous version failed: { $error }
