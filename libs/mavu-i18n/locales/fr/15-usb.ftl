# Redirection USB, l'assistant USB de macOS, cession d'un clavier ou d'une souris,
# installation de composants partagés.

## Menu USB dans la fenêtre de session

sess-usb = Périphériques USB
sess-usb-none = Aucun périphérique USB
sess-usb-plugging = Connexion…
sess-usb-menu = USB
sess-usb-in-use = Utilisé sur l'ordinateur distant
sess-usb-show-input = Afficher les claviers et les souris
sess-usb-input-note = Les claviers et les souris fonctionnent déjà sans être connectés
# Élément de menu qui lance l'installation du composant USB.
sess-usb-setup = { ext-install }…
sess-usb-failed = Impossible de connecter le périphérique USB : { $error }

## Redirection USB

usb-bad-device = Ce périphérique USB ne peut pas être utilisé
usb-unsupported-host = L'ordinateur distant ne peut pas encore recevoir de périphériques USB
usb-no-driver = Le pilote USB n'est pas installé sur l'ordinateur distant
# $error : ce qui s'est mal passé.
usb-attach-failed = L'ordinateur distant n'a pas pu connecter le périphérique USB : { $error }
usb-share-failed = Impossible de partager le périphérique USB : { $error }
usb-no-server = Le service USB de cet ordinateur n'est pas en cours d'exécution : { $error }
usb-refused-view-only = Impossible de connecter des périphériques USB en mode affichage seul

## L'assistant USB de macOS

usb-setup-title = { usb-helper }
usb-setup-body = Pour partager des périphériques USB, { brand } doit installer un assistant. Un mot de passe administrateur vous sera demandé.
usb-setup-not-now = Pas maintenant
usb-setup-continue = Continuer
# Affiché dans la demande de mot de passe administrateur du système.
usb-setup-admin-prompt = { brand } souhaite installer son assistant USB.
usb-setup-failed = Impossible d'installer l'assistant USB : { $error }
usb-volume-title = Éjectez d'abord le disque
# $helper : le nom de l'assistant (usb-helper).
usb-volume-body = Ce disque est utilisé sur ce Mac. Éjectez-le dans le Finder pour que « { $helper } » puisse le partager.
# $device : le périphérique USB.
usb-in-use = « { $device } » est utilisé par une autre application
# Nom de l'assistant.
usb-helper = Améliorations { brand }
usb-helper-remove = Supprimer les améliorations

## Cession d'un clavier ou d'une souris

usb-input-title = Céder « { $device } » ?
usb-input-body = Tant qu'il est connecté à l'ordinateur distant, il ne fonctionne pas sur celui-ci.
usb-input-last-keyboard = C'est votre seul clavier. Vous le récupérerez à la fin de la connexion.
usb-input-last-mouse = C'est votre seule souris. Vous la récupérerez à la fin de la connexion.

## Installation de composants partagés
## Un composant supplémentaire dont certaines fonctions ont besoin sur l'ordinateur distant.

ext-install = Installer
ext-repair = Réparer
ext-enable = Activer
ext-mac = Pour macOS
ext-win = Pour Windows
ext-repaired = Réparé
ext-remove = Supprimer
ext-ask-boost = Un Wi-Fi plus stable nécessite un composant supplémentaire sur l'ordinateur distant.
ext-ask-usb = Le partage de périphériques USB nécessite un composant supplémentaire sur l'ordinateur distant.
ext-ask-pad = Les manettes de jeu nécessitent un composant supplémentaire sur l'ordinateur distant.
ext-invite = Demandez à la personne devant l'ordinateur distant de l'installer.
ext-sent = Demande envoyée à l'ordinateur distant
ext-tradeoff = Le composant s'exécute avec les droits du système. Vous pouvez le supprimer à tout moment.
ext-need = Nécessite un composant supplémentaire
ext-ready = Prêt
ext-ask-install = L'autre côté vous demande d'installer un composant supplémentaire pour { brand }
ext-pad-missing = Le composant pour manettes de jeu n'est pas installé
ext-usb-missing = Le composant USB n'est pas installé
ext-keys = Touches spéciales
ext-ime = Méthodes de saisie
