# Application principale : mes appareils et redirection de ports.

## Navigation et favoris

nav-assist = Assistance à distance
fav-title = Favoris
fav-add = Ajouter aux favoris
fav-remove = Retirer des favoris
fav-forget-password = Oublier le mot de passe enregistré

## Mes appareils : la liste

dev-no-match = Aucun appareil ne correspond à votre recherche
dev-badge-more = Plus
# Accès à un appareil, affichés sur sa carte.
dev-entry-files = Fichiers
dev-entry-view = Affichage
dev-entry-ports = Ports
# $label : l'une des entrées ci-dessus ; $count : combien sont ouvertes.
dev-entry-with-count = { $label } ({ $count })
dev-copy-id = Copier l'identifiant de l'appareil
dev-remove-from-account = Retirer du compte
dev-change-fixed-password = Modifier le mot de passe fixe
dev-set-fixed-password = Définir un mot de passe fixe
dev-hosting-off = Accès à distance désactivé
dev-hosting-on = Accès à distance activé
dev-signed-out-note = Connectez-vous pour voir ici les appareils de votre compte.
dev-sign-in-up = Se connecter ou s'inscrire
# $total : nombre d'appareils du compte.
dev-count =
    { $total ->
        [one] { $total } appareil
       *[other] { $total } appareils
    }
# $total : nombre d'appareils ; $online : combien sont en ligne.
dev-count-online =
    { $total ->
        [one] { $total } appareil
       *[other] { $total } appareils
    } · { $online } en ligne
dev-refreshing = Actualisation…
dev-refresh = Actualiser
dev-offline = Hors ligne
dev-online = En ligne
dev-checking = Vérification…
dev-status-unknown = État inconnu
dev-show-window = Afficher la fenêtre
dev-show-all-count = Tout afficher ({ $count })
# $count : ports redirigés actifs pour cet appareil.
dev-ports-open =
    { $count ->
        [one] { $count } port redirigé
       *[other] { $count } ports redirigés
    }
dev-empty-note = Les appareils sur lesquels vous vous connectez avec votre compte apparaissent ici.

## Mes appareils : détails de l'appareil

dev-config = Configuration
dev-info-model = Modèle
dev-info-system = Système
dev-info-cpu = Processeur
dev-info-gpu = Carte graphique
dev-info-memory = Mémoire
dev-info-screens = Écrans
dev-info-mac = Adresse MAC
dev-info-hostname = Nom de l'ordinateur
dev-info-version = Version de { brand }
# Se place entre les éléments d'une liste, par ex. deux tailles d'écran.
dev-list-separator = { ", " }
# $name : le nom de l'appareil.
dev-remove-title = Retirer « { $name } » de votre compte ?
dev-remove-body = L'appareil reste installé mais n'apparaît plus dans votre compte tant qu'il ne s'est pas reconnecté.
# $peer : l'appareil qui y est connecté.
dev-in-use = Utilisé par { $peer }
# $device : l'appareil dont la connexion devait être interrompue.
dev-end-failed = Impossible d'interrompre la connexion sur « { $device } »
dev-end-update = Mettez à jour { brand } sur « { $device } » pour pouvoir interrompre ses connexions d'ici
dev-end-offline = « { $device } » est hors ligne
dev-end-gone = Cette connexion est déjà terminée
dev-details = Détails

## Mes appareils : téléphones et tablettes

dev-phones = Téléphones et tablettes
dev-control-only = Peut contrôler, ne peut pas être contrôlé
dev-phone-note = Les téléphones et tablettes de votre compte peuvent contrôler vos ordinateurs, mais ne peuvent pas être contrôlés eux-mêmes.
# $date : date de la dernière utilisation.
dev-phone-last = Dernière utilisation : { $date }
dev-remove-phone-body = Ce téléphone ou cette tablette sera déconnecté de votre compte.

## Redirection de ports : préréglages et exemples

pf-preset-rdp = Bureau à distance (RDP)
pf-preset-web = Page web
pf-preset-web-port = Page web (port { $port })
pf-demo-screen-sharing = Partage d'écran
pf-demo-nas = Page d'administration du NAS
pf-test-rule = Redirection de test (port { $port })
# Nom donné à une redirection que l'utilisateur n'a pas nommée.
pf-default-name = Port { $port }
pf-open-browser = Ouvrir dans le navigateur
pf-open-screen-sharing = Ouvrir Partage d'écran
pf-open-rdp = Ouvrir Bureau à distance
# $target : adresse et port côté distant ; $device : l'appareil distant ; $local : l'adresse sur cet ordinateur.
pf-sentence = { $target } sur « { $device } » est accessible à l'adresse { $local } sur cet ordinateur
# $address : l'adresse locale à laquelle se connecter.
pf-hint-rdp-mac = Dans Windows App (Microsoft Remote Desktop), ajoutez un PC à l'adresse { $address }
pf-hint-rdp-win = Dans Connexion Bureau à distance, connectez-vous à { $address }
pf-hint-ssh = Connectez-vous avec : ssh -p { $port } localhost
pf-hint-vnc = Dans un client VNC, connectez-vous à { $address }

## Redirection de ports : la page d'un appareil

pf-page-intro = Utilisez les services de « { $name } » comme s'ils s'exécutaient sur cet ordinateur.
pf-page-info = Les ports redirigés fonctionnent tant que cette application est ouverte et que l'appareil distant est en ligne.
pf-idle = Inutilisé
# $route : le chemin réseau, par ex. « P2P (IPv6) ».
pf-connected = Connecté · { $route }
# $ms : temps aller-retour en millisecondes.
pf-connected-rtt = Connecté · { $route } · { $ms } ms
pf-update-host = Impossible de mettre à jour l'appareil distant : { $error }
pf-retrying = Nouvel essai…
pf-add = Ajouter une redirection
pf-device-offline = Appareil hors ligne
pf-empty = Aucun port redirigé pour l'instant
# $name : le nom d'un préréglage ; $port : son port.
pf-add-preset-tip = Rediriger { $name } (port { $port })
pf-off = Désactivée
pf-waiting = En attente de l'appareil…
pf-paused = En pause tant que « { $device } » est hors ligne
pf-resume = Reprendre
pf-ready = Prête
# $count : connexions ouvertes ; $down et $up : données reçues et envoyées, déjà formatées.
pf-traffic =
    { $count ->
        [one] { $count } connexion
       *[other] { $count } connexions
    } · ↓ { $down } · ↑ { $up }
pf-edit = Modifier
pf-turn-off = Désactiver
pf-turn-on = Activer
pf-copy-local = Copier l'adresse locale
pf-delete-title = Supprimer « { $name } » ?

## Redirection de ports : ajout et modification

pf-host-required = Saisissez l'adresse distante
pf-port-range = Saisissez un port compris entre 1 et 65535
pf-local-range = Saisissez un port local compris entre 1 et 65535
pf-local-taken = Le port { $port } est déjà utilisé sur cet ordinateur
pf-edit-title = Modifier la redirection
pf-add-title = Ajouter une redirection
pf-custom = Personnalisée
pf-name-hint = Nom (facultatif)
pf-remote-address = Adresse distante
pf-remote-address-tip = L'adresse telle que la voit l'appareil distant. Utilisez localhost pour un service situé sur cet appareil lui-même.
pf-remote-port = Port distant
pf-local-port = Port local
# $value : un exemple de saisie.
pf-example = Par exemple : { $value }
# $local : le port local ; $target : sa destination côté distant.
pf-summary = localhost:{ $local } vers { $target }

## Redirection de ports : vue d'ensemble et fermeture

pf-turn-all-off = Tout désactiver
pf-overview-info = La redirection de ports rend les services de vos appareils distants accessibles depuis cet ordinateur.
pf-none-on = Aucune redirection n'est active
# $count : redirections actives.
pf-quit-title =
    { $count ->
        [one] { $count } redirection est encore active
       *[other] { $count } redirections sont encore actives
    }
pf-quit-body = Quitter désactive la redirection de ports. Vous pouvez plutôt laisser l'application s'exécuter en arrière-plan.
pf-keep-running = Laisser en marche
pf-quit-stop = Arrêter et quitter
