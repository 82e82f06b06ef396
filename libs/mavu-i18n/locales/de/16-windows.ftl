# Namen, die Windows für die Programme, den Dienst, die Firewallregeln und den virtuellen Bildschirm anzeigt.

## Von Windows angezeigte Namen

win-name-host = { brand }
win-name-service = { brand }-Dienst
win-name-setup = { brand } Setup
win-service-description = Ermöglicht anderen Geräten, sich mit { brand } mit diesem Computer zu verbinden.
win-virtual-display = { brand } virtueller Bildschirm
