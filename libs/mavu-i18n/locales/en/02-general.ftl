# Session kinds, picture quality presets, where a received file was put, errors in general.

## Session kinds
## What a connection is for.

kind-control = Remote control
kind-view = View screen
kind-files = Transfer files
kind-console = Console
kind-ports = Port forwarding
kind-manage = Manage connections

## Picture quality presets
## Short names, then one line explaining each.

quality-auto = Automatic
quality-smooth = Smooth
quality-balanced = Balanced
quality-sharp = Sharp
quality-saver = Data saver
quality-game = Gaming
quality-custom = Custom
quality-auto-hint = Adapts to the network as it changes
quality-smooth-hint = Fluid motion first, detail second
quality-balanced-hint = A good mix of detail and smooth motion
quality-sharp-hint = The most detail, for text and still images
quality-saver-hint = Uses less data on slow or metered connections
quality-game-hint = Lowest delay and a high frame rate, for games
quality-custom-hint = Choose resolution, frame rate and bitrate yourself

## Where a received file was put
## Used as $place in hp-file-received.

place-desktop = Desktop
place-downloads = Downloads

## Errors in general

# Joins an error with its cause. $context: what was being done; $cause: why it failed.
error-cause = { $context }: { $cause }
error-internal = Internal error
