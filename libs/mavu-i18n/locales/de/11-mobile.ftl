# Apps für Smartphone und Tablet.

## Fehler aus dem gemeinsamen App-Kern

ffi-bad-server = Ungültige Serveradresse
ffi-bad-device-id = Ungültige Geräte-ID
ffi-sign-in-first = Melden Sie sich zuerst an
ffi-not-my-device = Dieses Gerät gehört nicht zu Ihrem Konto
ffi-enter-email-password = Geben Sie E-Mail-Adresse und Passwort ein
ffi-enter-code = Geben Sie den Bestätigungscode ein
ffi-no-approver = Keines Ihrer anderen Geräte ist online, um dies zu bestätigen
ffi-unknown-provider = Unbekannter Anmeldeanbieter: { $provider }
ffi-oauth-gone = Die Anmeldung wurde unterbrochen, beginnen Sie von vorn
ffi-feedback-empty = Schreiben Sie zuerst Ihr Feedback
ffi-feedback-too-long = Feedback darf höchstens { $max } Zeichen lang sein

## Sitzungsbildschirm

phone-hide-keyboard = Tastatur ausblenden
phone-photos = Fotos
phone-share = Teilen

## Geräteliste

phone-dev-connected = Verbunden
phone-dev-empty-title = Noch keine Geräte
phone-dev-empty-note = Installieren Sie { brand } auf einem Computer und melden Sie sich mit demselben Konto an, um ihn hier zu sehen.
phone-dev-connect-by-id = Mit ID verbinden

## Was dieses Smartphone auf einem Gerät verwendet

phone-use-title = In Verwendung auf „{ $device }“
phone-use-remote = Fernsteuerung
phone-use-ports = Portweiterleitung
phone-use-end = Beenden
phone-use-end-all = Alle beenden
phone-use-note = Wenn Sie eine Verbindung hier beenden, wird sie auch auf dem Computer geschlossen.
phone-use-menu = In Verwendung ({ $count })
# $name: was verwendet wird, z. B. „Portweiterleitung“.
phone-use-end-confirm = { $name } beenden?
phone-use-end-body = { $name } auf „{ $device }“ wird beendet.
phone-use-end-all-confirm = Alle Verbindungen beenden?
phone-use-end-all-body = Alle Verbindungen mit „{ $device }“ ({ $count }) werden beendet.
# Steht zwischen den Einträgen einer Liste.
phone-use-sep = { ", " }

## Touch- und Mausmodus

phone-mode-touch-note = Touch-Modus: Tippen Sie dorthin, wo Sie klicken möchten
phone-mode-mouse-note = Mausmodus: Bewegen Sie den Zeiger wie auf einem Touchpad
phone-mode-to-touch = Zum Touch-Modus wechseln
phone-mode-to-mouse = Zum Mausmodus wechseln
