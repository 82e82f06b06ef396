# Application principale : fenêtre de session à distance (barre d'outils, menus, liste des transferts, panneau de connexion).

## Avis pendant une session

# $name : le nom d'un dossier.
sess-folder-name = { $name } (dossier)
sess-control-requested = Demande de prise de contrôle envoyée…
sess-waiting-confirm = En attente de la confirmation de l'autre côté…
sess-control-granted = Vous avez maintenant le contrôle
sess-privacy-on = L'écran de confidentialité est activé : les personnes devant l'ordinateur distant voient un écran noir
sess-virtual-display-error = Problème d'écran virtuel : { $error }
# $reason : pourquoi la connexion via le compte n'a pas fonctionné.
sess-account-fallback = Impossible de se connecter via votre compte ({ $reason }), connexion avec un mot de passe à la place
sess-quality-lowered = La qualité d'image a été réduite car le réseau est lent
sess-quality-recovering = Le réseau s'est amélioré, augmentation de la qualité d'image…
sess-network-poor-notice = Le réseau est de mauvaise qualité, l'image risque d'être saccadée
sess-pick-folder-title = Choisissez un dossier à envoyer
sess-pick-files-title = Choisissez des fichiers à envoyer
sess-host-updating = L'ordinateur distant met à jour { brand }…
sess-reconnecting-network = Le réseau a changé, reconnexion…

## Exemples pour les captures d'écran

sess-demo-file-report = Rapport trimestriel.pdf
sess-demo-folder = Fichiers du projet
sess-demo-no-answer = L'autre côté n'a pas répondu
sess-demo-photos = Photos de vacances
sess-demo-long-name = Un fichier dont le nom est bien trop long pour cette liste.mov
sess-demo-recording = Enregistrement de l'écran.mov

## Statistiques affichées à l'écran
## Les nombres arrivent déjà formatés ; ms = millisecondes.

sess-stats-latency = Latence { $p50 } ms · p95 { $p95 } ms
# $decode : temps de décodage ; $lost : images perdues ; $fixed : images réparées.
sess-stats-decode = Décodage { $decode } ms · perdues { $lost } · réparées { $fixed }
# $size : par ex. 1920×1080 ; $native : la taille propre de l'écran distant.
sess-stats-picture = Image { $size }
sess-stats-picture-native = Image { $size } (native { $native })
sess-stats-host = Capture { $capture } ms · encodage { $encode } ms · { $fps } i/s
# $mbps : débit maximal ; $qp : quantificateur ; $shown : images affichées par seconde.
sess-stats-cap = Limite { $mbps } Mbit/s · QP { $qp } · { $shown } i/s affichées
sess-stats-audio = Tampon audio { $buffer } ms · masqués { $concealed } · sous-alimentations { $underruns }
sess-confirm-code-hint = Vérifiez que l'autre écran affiche le même code

## Barre d'outils

sess-fullscreen = Plein écran
sess-fullscreen-exit = Quitter le plein écran
sess-screen = Écran
# $n : le numéro de l'écran.
sess-screen-n = Écran { $n }
sess-quality = Qualité
sess-keys = Touches
sess-files = Fichiers
sess-sound = Son
sess-display-tip = Écran { $n } · { $size }
sess-sound-on = Son activé
sess-sound-off = Son désactivé
sess-remote-sound-on = Son de l'ordinateur distant activé
sess-remote-sound-off = Son de l'ordinateur distant désactivé
sess-end-tip = Mettre fin à la connexion
sess-fold-toolbar = Masquer la barre d'outils
sess-show-toolbar = Afficher la barre d'outils
sess-reconnecting = Reconnexion…
sess-reconnecting-tag = Reconnexion
sess-privacy = Écran de confidentialité
sess-waiting-approval = En attente d'approbation…
sess-resume-control = Prendre le contrôle
sess-old-host-no-switch = La version de l'ordinateur distant ne permet pas de passer de l'affichage au contrôle
sess-resume-tip-account = Reprendre le contrôle de cet appareil
sess-resume-tip = Demander à l'autre côté de vous laisser prendre le contrôle

## Menu Écran

sess-display-n = Écran { $n }
sess-display-n-primary = Écran { $n } (principal)
sess-display-all = Tous les écrans
sess-add-virtual = Ajouter un écran virtuel
sess-virtual-unsupported = L'ordinateur distant ne prend pas en charge les écrans virtuels
sess-add-virtual-tip = Ajoute sur l'ordinateur distant un écran que vous seul voyez
# $count : nombre d'écrans virtuels existants.
sess-remove-virtual =
    { $count ->
        [1] Supprimer l'écran virtuel
       *[other] Supprimer tous les écrans virtuels
    }
sess-privacy-tip = Assombrit l'écran distant et bloque son clavier et sa souris, pour que les personnes sur place ne puissent ni regarder ni intervenir

## Menu Touches

sess-send-cad = Envoyer Ctrl+Alt+Suppr
sess-ime = Méthode de saisie
sess-ime-local-tip = Saisir avec la méthode de saisie de cet appareil
sess-ctrl-as-cmd = Ctrl comme ⌘ Commande
sess-ctrl-as-cmd-tip = La touche Ctrl de ce clavier fait office de ⌘ Commande sur le Mac distant
sess-ime-remote = Méthode de saisie distante
sess-ime-remote-tip = Saisir avec la méthode de saisie de l'ordinateur distant
sess-view-only-tip-account = Vous êtes en affichage seul. Vous pouvez prendre le contrôle à tout moment.
sess-view-only-tip = Vous êtes en affichage seul. Demandez à l'autre côté de vous laisser prendre le contrôle.
sess-allow-shortcuts = Envoyer les raccourcis système
sess-allow-shortcuts-tip = Les raccourcis tels que Alt+Tab sont envoyés à l'ordinateur distant plutôt qu'à celui-ci

## Menu Fichiers et liste des transferts

sess-send-files = Envoyer des fichiers…
sess-send-files-tip = Copier des fichiers vers l'ordinateur distant
sess-send-folder = Envoyer un dossier…
sess-file-window = Fenêtre de transfert de fichiers
sess-file-window-tip = Parcourir les fichiers des deux ordinateurs et les copier de l'un à l'autre
# $count : transferts en cours.
sess-running-count =
    { $count ->
        [one] { $count } transfert en cours
       *[other] { $count } transferts en cours
    }
# $count : transferts qui ont échoué.
sess-failed-count =
    { $count ->
        [one] { $count } transfert a échoué
       *[other] { $count } transferts ont échoué
    }
sess-transfers = Transferts
sess-open-folder = Ouvrir le dossier
sess-clear-finished = Effacer les transferts terminés

## Menu Qualité

sess-health-good = Bonne connexion
sess-health-fair = Connexion correcte
sess-health-poor = Mauvaise connexion
sess-preset-recommended = Recommandé
# $res : une résolution telle que 1080p ; $fps : images par seconde.
sess-res-fps = { $res } · { $fps } i/s
sess-original-res = Résolution d'origine
sess-quality-game = Mode jeu
sess-steady-wifi = Wi-Fi plus stable
sess-boost-check = Vérification de la possibilité d'activer cette option…
# $height : hauteur de l'image en pixels, par ex. 1080.
sess-res-max = Jusqu'à { $height }p
sess-resolution = Résolution
sess-frame-rate = Fréquence d'images
sess-bitrate-cap = Débit maximal
sess-fps-value = { $fps } i/s

## Entrées de transfert

sess-paused-network = En pause, en attente du réseau
sess-preparing = Préparation…
# $time : par ex. « 2 min 5 s ».
sess-time-left = Temps restant : { $time }
# $size : par ex. « 12 Mo » ; $folder : destination.
sess-sent-to = { $size } envoyés vers { $folder }
sess-downloaded = { $size } téléchargés
sess-failed = Échec
# Durées : $h heures, $m minutes, $s secondes.
sess-dur-hm = { $h } h { $m } min
sess-dur-ms = { $m } min { $s } s
sess-dur-s = { $s } s

## Panneau de connexion

sess-path-proxy = Via un proxy local
sess-path-lan = Direct sur le réseau local
sess-path-ipv6 = Direct via IPv6
sess-path-punched = Direct à travers les routeurs
sess-path-relay = Via un serveur relais
sess-link-tip = Comment cet appareil atteint l'ordinateur distant
# $path : l'un des textes sess-path- ; $note : plus de détails.
sess-path-tip = { $path } · { $note }
sess-auto-res-lowered = La résolution a été réduite automatiquement pour garder une image fluide
sess-auto-720 = Automatique (jusqu'à 720p)
sess-row-latency = Latence
sess-row-bitrate = Débit
sess-row-addr = Adresse
sess-row-connected = Connecté depuis
sess-row-latency-p95 = Latence (p95)
sess-row-decode = Décodage
sess-row-remote-screen = Écran distant
sess-row-capture-encode = Capture / encodage
sess-row-send-fps = Images envoyées
sess-row-qp = Quantificateur (QP)
sess-row-loss = Perte de paquets
sess-row-audio-buffer = Tampon audio
sess-row-audio-fix = Audio réparé
sess-less = Moins
sess-more = Plus
sess-show-stats = Afficher les statistiques
sess-show-stats-tip = Afficher à l'écran les détails techniques de la connexion
