# Applications pour téléphones et tablettes.

## Erreurs du cœur partagé de l'application

ffi-bad-server = Adresse de serveur non valide
ffi-bad-device-id = Identifiant d'appareil non valide
ffi-sign-in-first = Connectez-vous d'abord
ffi-not-my-device = Cet appareil ne fait pas partie de votre compte
ffi-enter-email-password = Saisissez votre adresse e-mail et votre mot de passe
ffi-enter-code = Saisissez le code de vérification
ffi-no-approver = Aucun de vos autres appareils n'est en ligne pour approuver
# $provider : le fournisseur de connexion demandé.
ffi-unknown-provider = Fournisseur de connexion inconnu : { $provider }
ffi-oauth-gone = La connexion a été interrompue, recommencez
ffi-feedback-empty = Rédigez d'abord vos commentaires
# $max : le nombre maximal de caractères autorisés.
ffi-feedback-too-long = Les commentaires ne peuvent pas dépasser { $max } caractères

## Écran de session

phone-hide-keyboard = Masquer le clavier
phone-photos = Photos
phone-share = Partager

## Liste des appareils

phone-dev-connected = Connecté
phone-dev-empty-title = Aucun appareil pour l'instant
phone-dev-empty-note = Installez { brand } sur un ordinateur et connectez-vous avec le même compte pour le voir ici.
phone-dev-connect-by-id = Se connecter par identifiant

## Ce que ce téléphone utilise sur un appareil

# $device : l'ordinateur.
phone-use-title = En cours d'utilisation sur « { $device } »
phone-use-remote = Contrôle à distance
phone-use-ports = Redirection de ports
phone-use-end = Arrêter
phone-use-end-all = Tout arrêter
phone-use-note = Arrêter une connexion ici la ferme aussi sur l'ordinateur.
# $count : connexions en cours d'utilisation.
phone-use-menu = En cours d'utilisation ({ $count })
# $name : ce qui est utilisé, par ex. « Redirection de ports ».
phone-use-end-confirm = Arrêter « { $name } » ?
phone-use-end-body = « { $name } » sur « { $device } » va être arrêté.
phone-use-end-all-confirm = Arrêter toutes les connexions ?
phone-use-end-all-body = Toutes les connexions à « { $device } » ({ $count }) vont être arrêtées.
# Se place entre les éléments d'une liste.
phone-use-sep = { ", " }

## Modes tactile et souris

phone-mode-touch-note = Mode tactile : touchez l'endroit où vous voulez cliquer
phone-mode-mouse-note = Mode souris : déplacez le pointeur comme sur un pavé tactile
phone-mode-to-touch = Passer en mode tactile
phone-mode-to-mouse = Passer en mode souris
