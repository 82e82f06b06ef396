# Textes envoyés par l'hôte et affichés sur le contrôleur ; console ; redirection de ports
# vérifiée sur l'hôte ; capture d'écran et écrans virtuels.

## Envoyés par l'hôte, affichés sur le contrôleur

host-ended = L'ordinateur distant a mis fin à la connexion
# $device : l'appareil dont l'utilisateur y a mis fin.
host-ended-by-device = Déconnecté par « { $device } »
host-no-video = L'ordinateur distant n'a pas pu démarrer l'encodage vidéo, reconnectez-vous
host-no-user = Aucun utilisateur n'a ouvert de session sur l'ordinateur distant
# $kind : le type de connexion, par ex. « Console ».
host-kind-unsupported = L'ordinateur distant ne prend pas en charge « { $kind } »
host-view-only-refused = Non disponible en mode affichage seul
host-view-only-forced = L'ordinateur distant autorise uniquement l'affichage
host-control-denied = Le côté distant a refusé la demande de contrôle ou n'a pas répondu
host-switched-to-view = Le côté distant est passé en affichage seul
host-switched-to-control = Le côté distant vous a laissé prendre le contrôle
host-mac-no-gamepad = Les manettes de jeu ne sont pas encore prises en charge sur un hôte Mac
host-no-gamepad-driver = Le pilote de manette de jeu n'est pas installé sur l'ordinateur distant
host-mac-no-privacy = L'écran de confidentialité n'est pas encore pris en charge sur un hôte Mac
host-vd-no-driver-installed = Le pilote d'écran virtuel n'est pas installé sur l'ordinateur distant
host-vd-no-driver = Aucun pilote d'écran virtuel n'est disponible sur l'ordinateur distant
host-vd-unsupported-system = Le système de cet ordinateur ne prend pas en charge les écrans virtuels
host-vd-unsupported = Les écrans virtuels ne sont pas pris en charge
host-vd-busy = L'écran virtuel est occupé, réessayez dans un instant
host-vd-in-use = Une autre connexion utilise l'écran virtuel
host-vd-installing = Le pilote d'écran virtuel est en cours d'installation, réessayez dans un instant
host-mac-screen-permission = L'autre Mac n'a pas autorisé l'enregistrement de l'écran pour { brand }. Sur ce Mac : Réglages Système → Confidentialité et sécurité → Enregistrement de l'écran et de l'audio du système → activez { brand }.
host-mac-input-permission = L'autre Mac n'accepte pas votre clavier ni votre souris. Sur ce Mac : Réglages Système → Confidentialité et sécurité → Accessibilité → activez { brand }.

## Écran de confidentialité

# Affiché sur l'écran de l'hôte lui-même tant que l'écran de confidentialité est activé.
privacy-notice = Cet ordinateur est utilisé à distance. L'écran est masqué par souci de confidentialité.
privacy-unsupported = L'écran de confidentialité n'est pas disponible : { $error }

## Console sur l'hôte

console-no-user = Aucun utilisateur n'a ouvert de session sur l'ordinateur distant, il est donc impossible d'ouvrir une console
console-cannot-start = Impossible de démarrer la ligne de commande
console-cannot-start-pty = Impossible de démarrer la ligne de commande (openpty)
console-cannot-start-as-user = Impossible de démarrer la ligne de commande en tant qu'utilisateur connecté
console-powershell-failed = Impossible de démarrer PowerShell : { $error }

## Redirection de ports, vérifiée sur l'hôte

ports-port-zero = Le port ne peut pas être 0
ports-bad-target = Adresse de destination non valide
# $host : le nom d'hôte recherché.
ports-host-not-found = L'ordinateur distant ne trouve pas « { $host } »
ports-resolve-timeout = Le délai de recherche de « { $host } » a expiré sur l'ordinateur distant
ports-target-not-allowed = Cette adresse ne peut pas être redirigée
ports-nothing-listening = Rien ne s'exécute sur le port { $port } de l'ordinateur distant
# $target : adresse et port ; $error : l'erreur du système.
ports-connect-failed = L'ordinateur distant ne parvient pas à se connecter à { $target } : { $error }
ports-connect-timeout = Le délai de connexion de l'ordinateur distant à { $target } a expiré

## Capture d'écran et écrans virtuels

screen-recording-unavailable = Autorisation d'enregistrement de l'écran non accordée ou indisponible : { $error }
# Nom d'un écran virtuel. $number : 1, 2, ...
vd-name = Écran virtuel { brand } { $number }
vd-driver-not-bundled = Le pilote d'écran virtuel n'est pas inclus dans cette installation
vd-driver-declined = L'installation du pilote d'écran virtuel a été refusée
# $class : la classe système manquante.
vd-mac-unsupported = Le système de ce Mac ne prend pas en charge les écrans virtuels ({ $class } absent)
vd-create-failed = Impossible de créer l'écran virtuel
vd-bad-resolution = Résolution d'écran virtuel non valide
vd-size-refused = L'écran virtuel n'accepte pas { $width }×{ $height }
vd-did-not-appear = L'écran virtuel n'est pas apparu
