# USB-Umleitung, der USB-Helfer für macOS, Übergabe von Tastatur oder Maus,
# Einrichtung gemeinsamer Komponenten.

## USB-Menü im Sitzungsfenster

sess-usb = USB-Geräte
sess-usb-none = Keine USB-Geräte
sess-usb-plugging = Wird verbunden…
sess-usb-menu = USB
sess-usb-in-use = Auf dem entfernten Computer in Verwendung
sess-usb-show-input = Tastaturen und Mäuse anzeigen
sess-usb-input-note = Tastaturen und Mäuse funktionieren auch ohne Verbinden
# Menüeintrag, der die Installation der USB-Komponente startet.
sess-usb-setup = { ext-install }…
sess-usb-failed = Das USB-Gerät konnte nicht verbunden werden: { $error }

## USB-Umleitung

usb-bad-device = Dieses USB-Gerät kann nicht verwendet werden
usb-unsupported-host = Der entfernte Computer kann noch keine USB-Geräte aufnehmen
usb-no-driver = Der USB-Treiber ist auf dem entfernten Computer nicht installiert
usb-attach-failed = Der entfernte Computer konnte das USB-Gerät nicht verbinden: { $error }
usb-share-failed = Das USB-Gerät konnte nicht freigegeben werden: { $error }
usb-no-server = Der USB-Dienst auf diesem Computer läuft nicht: { $error }
usb-refused-view-only = Im Nur-Ansehen-Modus können keine USB-Geräte verbunden werden

## Der USB-Helfer für macOS

usb-setup-title = { usb-helper }
usb-setup-body = Um USB-Geräte freizugeben, muss { brand } einen Helfer installieren. Sie werden nach einem Administratorpasswort gefragt.
usb-setup-not-now = Nicht jetzt
usb-setup-continue = Fortfahren
# Erscheint in der Administrator-Passwortabfrage des Systems.
usb-setup-admin-prompt = { brand } möchte seinen USB-Helfer installieren.
usb-setup-failed = Der USB-Helfer konnte nicht installiert werden: { $error }
usb-volume-title = Werfen Sie das Laufwerk zuerst aus
# $helper: der Name des Helfers (usb-helper).
usb-volume-body = Dieses Laufwerk wird auf diesem Mac verwendet. Werfen Sie es im Finder aus, damit { $helper } es freigeben kann.
usb-in-use = „{ $device }“ wird von einer anderen App verwendet
# Name des Helfers.
usb-helper = { brand } Erweiterungen
usb-helper-remove = Erweiterungen entfernen

## Übergabe von Tastatur oder Maus

usb-input-title = „{ $device }“ übergeben?
usb-input-body = Solange es mit dem entfernten Computer verbunden ist, funktioniert es auf diesem nicht.
usb-input-last-keyboard = Dies ist Ihre einzige Tastatur. Sie erhalten sie zurück, wenn die Verbindung endet.
usb-input-last-mouse = Dies ist Ihre einzige Maus. Sie erhalten sie zurück, wenn die Verbindung endet.

## Einrichtung gemeinsamer Komponenten
## Eine zusätzliche Komponente, die manche Funktionen auf dem entfernten Computer brauchen.

ext-install = Installieren
ext-repair = Reparieren
ext-enable = Aktivieren
ext-mac = Für macOS
ext-win = Für Windows
ext-repaired = Repariert
ext-remove = Entfernen
ext-ask-boost = Stabileres WLAN braucht eine zusätzliche Komponente auf dem entfernten Computer.
ext-ask-usb = Die Freigabe von USB-Geräten braucht eine zusätzliche Komponente auf dem entfernten Computer.
ext-ask-pad = Gamecontroller brauchen eine zusätzliche Komponente auf dem entfernten Computer.
ext-invite = Bitten Sie die Person am entfernten Computer, sie zu installieren.
ext-sent = Anfrage an den entfernten Computer gesendet
ext-tradeoff = Die Komponente läuft mit Systemrechten. Sie können sie jederzeit entfernen.
ext-need = Braucht eine zusätzliche Komponente
ext-ready = Bereit
ext-ask-install = Die Gegenseite bittet Sie, eine zusätzliche Komponente für { brand } zu installieren
ext-pad-missing = Die Gamecontroller-Komponente ist nicht installiert
ext-usb-missing = Die USB-Komponente ist nicht installiert
ext-keys = Sondertasten
ext-ime = Eingabemethoden
