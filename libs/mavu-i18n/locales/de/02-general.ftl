# Sitzungsarten, Bildqualitätsvorgaben, Ablageort empfangener Dateien, allgemeine Fehler.

## Sitzungsarten

kind-control = Fernsteuerung
kind-view = Bildschirm ansehen
kind-files = Dateien übertragen
kind-console = Konsole
kind-ports = Portweiterleitung
kind-manage = Verbindungen verwalten

## Bildqualitätsvorgaben

quality-auto = Automatisch
quality-smooth = Flüssig
quality-balanced = Ausgewogen
quality-sharp = Scharf
quality-saver = Datensparend
quality-game = Gaming
quality-custom = Benutzerdefiniert
quality-auto-hint = Passt sich laufend an das Netzwerk an
quality-smooth-hint = Flüssige Bewegung zuerst, Details danach
quality-balanced-hint = Eine gute Mischung aus Details und flüssiger Bewegung
quality-sharp-hint = Die meisten Details, für Text und Standbilder
quality-saver-hint = Verbraucht weniger Daten bei langsamen oder getakteten Verbindungen
quality-game-hint = Geringste Verzögerung und hohe Bildrate, für Spiele
quality-custom-hint = Auflösung, Bildrate und Bitrate selbst wählen

## Ablageort empfangener Dateien (als $place in hp-file-received)

place-desktop = Schreibtisch
place-downloads = Downloads

## Allgemeine Fehler

# Verbindet einen Fehler mit seiner Ursache.
error-cause = { $context }: { $cause }
error-internal = Interner Fehler
