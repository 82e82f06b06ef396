# Application principale : mot de passe de verrouillage, journal des connexions, cet ordinateur comme hôte, mises à jour.

## Mot de passe de verrouillage
## Un mot de passe qui protège les réglages de l'application sur cet ordinateur.

lock-wrong-password = Mot de passe de verrouillage incorrect
lock-current-wrong = Le mot de passe de verrouillage actuel est incorrect
lock-save-failed = Impossible d'enregistrer le mot de passe de verrouillage
lock-locked = { brand } est verrouillé
lock-password = Mot de passe de verrouillage
lock-unlock = Déverrouiller
# $seconds : délai avant le prochain essai.
lock-wait =
    { $seconds ->
        [one] Trop de tentatives, patientez { $seconds } seconde
       *[other] Trop de tentatives, patientez { $seconds } secondes
    }
lock-forgot = Mot de passe oublié ?
lock-title-set = Définir un mot de passe de verrouillage
lock-title-change = Modifier le mot de passe de verrouillage
lock-title-disable = Désactiver le mot de passe de verrouillage
lock-title-forgot = Mot de passe de verrouillage oublié
# $min : le nombre minimal de caractères.
lock-hint-new = Nouveau mot de passe (au moins { $min } caractères)
lock-hint-repeat = Confirmez le nouveau mot de passe
lock-hint-current = Mot de passe actuel
lock-hint-new-password = Au moins { $min } caractères
lock-set-caption = Un mot de passe de verrouillage empêche d'autres personnes d'ouvrir { brand } et d'en modifier les réglages sur cet ordinateur.
lock-forgot-body = Le mot de passe de verrouillage ne peut pas être récupéré. Pour le réinitialiser, déconnectez-vous de votre compte sur cet ordinateur.
lock-sign-out-body = La déconnexion supprime le mot de passe de verrouillage et retire cet ordinateur de votre compte. Vous pourrez vous reconnecter ensuite.
lock-ok = OK
lock-reset-sign-out = Se déconnecter et réinitialiser
lock-too-short = Le mot de passe de verrouillage doit comporter au moins { $min } caractères
lock-on = Le mot de passe de verrouillage est activé
lock-turn-off = Désactiver
lock-change = Modifier
lock-set = Définir
lock-notify-connections = M'avertir des connexions pendant le verrouillage
lock-security-note = Le mot de passe de verrouillage protège les réglages de cette application. Il ne remplace pas le mot de passe de connexion.

## Journal des connexions

log-not-me-own = Si ce n'était pas vous, changez le mot de passe de votre compte et retirez les appareils que vous ne reconnaissez pas.
# $peer : l'appareil concerné.
log-not-me-removed = « { $peer } » a été retiré de votre compte
log-not-me-disconnected = « { $peer } » a été déconnecté
# $via : comment la connexion a été autorisée, par ex. « Mot de passe temporaire ».
log-other-account-via = Autre compte · { $via }
log-not-me = Ce n'était pas moi
log-title = Journal des connexions
log-show-all = Tout afficher
log-load-more = Afficher plus
log-demo-office = PC du bureau
log-remove-title = Retirer « { $peer } » de votre compte ?
log-remove-body = Il sera déconnecté et ne pourra plus utiliser votre compte tant qu'il ne s'y sera pas reconnecté.
# $host : l'appareil auquel il est connecté.
log-disconnect-title = Déconnecter « { $peer } » ?
log-disconnect-body-fixed = Il peut encore se connecter à « { $host } » avec le mot de passe fixe. Changez ce mot de passe pour l'en empêcher.
log-disconnect-body = Sa connexion à « { $host } » prend fin immédiatement.
log-empty = Aucune connexion pour l'instant
log-other-account = Autre compte
log-ending = Fin en cours…
log-ongoing = En cours
# Date et heure d'une entrée du journal. $month : 1 à 12 ; $day : jour du mois ; $time : par ex. 14:05.
log-when =
    { $day } { $month ->
        [1] janv.
        [2] févr.
        [3] mars
        [4] avr.
        [5] mai
        [6] juin
        [7] juil.
        [8] août
        [9] sept.
        [10] oct.
        [11] nov.
       *[12] déc.
    } à { $time }
# La même chose avec l'année, pour les entrées des années précédentes.
log-when-year =
    { $day } { $month ->
        [1] janv.
        [2] févr.
        [3] mars
        [4] avr.
        [5] mai
        [6] juin
        [7] juil.
        [8] août
        [9] sept.
        [10] oct.
        [11] nov.
       *[12] déc.
    } { $year } à { $time }
log-duration-under-minute = Moins d'une minute
log-duration-minutes = { $minutes } min
log-duration-hours = { $hours } h
log-duration-hours-minutes = { $hours } h { $minutes } min

## Cet ordinateur comme hôte : état

hp-off = L'accès à distance est désactivé
hp-controlled-by = Contrôlé par « { $peer } »
hp-viewed-by = Écran vu par « { $peer } »
# $count : connexions ouvertes vers cet ordinateur.
hp-connections =
    { $count ->
        [one] { $count } connexion
       *[other] { $count } connexions
    }
hp-no-server = Impossible de joindre le serveur
hp-update-required = Mise à jour requise
hp-ready = Prêt à recevoir des connexions
# $name : le fichier ; $place : place-desktop ou place-downloads.
hp-file-received = « { $name } » reçu dans { $place }
hp-no-response = Le service en arrière-plan ne répond pas
hp-fixed-saved = Mot de passe fixe enregistré
hp-fixed-cleared = Mot de passe fixe supprimé
hp-no-agent = Le service en arrière-plan n'est pas en cours d'exécution
hp-on-connecting = Activation…
hp-turned-off = L'accès à distance a été désactivé

## Cet ordinateur comme hôte : autorisations macOS

hp-perm-screen = Enregistrement de l'écran
hp-perm-accessibility = Accessibilité
hp-perm-missing = Pas encore autorisé
hp-perm-ok = Autorisé
hp-open-settings = Ouvrir Réglages Système
hp-perm-screen-add = Si { brand } ne figure pas dans la liste, cliquez sur « + » et ajoutez-le.

## Cet ordinateur comme hôte : non connecté au serveur

hp-connecting = Connexion au serveur…
hp-why-network = Vérifiez que cet ordinateur est connecté à Internet
hp-why-server = Le serveur est peut-être momentanément indisponible
hp-why-proxy = Un proxy ou un pare-feu bloque peut-être la connexion
hp-why-update = Cette version est peut-être trop ancienne, mettez à jour { brand }
hp-retrying = Nouvel essai…
hp-turn-on = Activer

## Mises à jour

# Notes de version d'exemple pour les captures d'écran.
upd-demo-notes = Connexions plus rapides et corrections de bugs.
# $percent : de 0 à 100.
upd-downloading = Téléchargement… { $percent } %
upd-installing = Installation de la mise à jour…
upd-installing-tip = { brand } redémarrera automatiquement une fois l'opération terminée.
upd-failed-restored = La mise à jour a échoué, la version précédente a donc été restaurée
upd-failed = La mise à jour a échoué
upd-installed = Mise à jour installée
upd-reopen = Rouvrir { brand }
upd-reopen-tip = Rouvrez l'application pour utiliser la nouvelle version
upd-available = Mise à jour disponible
upd-install-title = Installer la mise à jour ?
# $version : la nouvelle version.
upd-install-body = La version { $version } est prête à être installée.
upd-install-closes = Les connexions ouvertes seront fermées.
upd-install-restart = Installer et redémarrer
upd-new-version = Nouvelle version { $version }
upd-update = Mettre à jour
upd-required-title = Mise à jour requise
upd-later = Plus tard
# Petit badge dans la barre de titre.
upd-pill = Mise à jour
upd-apply-tip = Cliquez pour installer la mise à jour
upd-service-not-running = Le service en arrière-plan n'est pas en cours d'exécution, la mise à jour ne peut donc pas être installée
upd-checking = Recherche de mises à jour…
upd-updated-to = Mis à jour vers la version { $version }
upd-update-to = Mettre à jour vers la version { $version }
upd-check-failed = Impossible de rechercher des mises à jour
upd-up-to-date = { brand } est à jour
upd-check = Rechercher des mises à jour
upd-auto = Installer les mises à jour automatiquement
upd-auto-tip = Les mises à jour sont installées quand personne n'est connecté
upd-failed-error = La mise à jour a échoué : { $error }
upd-no-confirmation = La mise à jour n'a pas confirmé qu'elle était terminée
upd-windows-by-service = Sous Windows, c'est le service en arrière-plan qui installe les mises à jour
