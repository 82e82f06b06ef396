# Service en arrière-plan (agent), programme d'installation Windows et sa fenêtre.

## Service en arrière-plan
## Raisons données par le service quand il ne peut pas faire ce qui est demandé.

agent-no-server = Aucun serveur configuré
# $error : l'erreur réseau.
agent-cannot-reach-server = Impossible de se connecter au serveur : { $error }
agent-session-invalid = La session n'est pas valide ou a expiré
agent-session-mismatch = La vérification de la session a échoué
agent-connection-refused = Connexion refusée
agent-held = Déconnecté par le propriétaire. Reconnectez-vous pour continuer.
agent-same-account-only = La console et la redirection de ports ne fonctionnent qu'entre appareils du même compte
agent-previous-still-open = La connexion précédente n'est pas encore terminée, réessayez dans un instant
# Autorisations macOS ; le chemin dans Réglages Système utilise "→" entre les étapes.
agent-mac-needs-screen = L'autorisation « Enregistrement de l'écran » est nécessaire : Réglages Système → Confidentialité et sécurité → Enregistrement de l'écran, activez « { brand } »
agent-mac-needs-accessibility = L'autorisation « Accessibilité » est nécessaire pour contrôler ce Mac : Réglages Système → Confidentialité et sécurité → Accessibilité, activez « { brand } »
agent-mac-needs-both = Les autorisations « Enregistrement de l'écran » et « Accessibilité » sont nécessaires : Réglages Système → Confidentialité et sécurité, activez « { brand } »
agent-x-no-display = Aucun écran X : DISPLAY n'est pas défini pour { brand }, cet écran ne peut donc être ni partagé ni contrôlé
agent-x-display-unreachable = Impossible d'ouvrir l'écran X { $display }, cet écran ne peut donc être ni partagé ni contrôlé
agent-x-no-shm = L'écran X n'a pas l'extension MIT-SHM, cet écran ne peut donc pas être partagé
agent-x-no-xtest = L'écran X n'a pas l'extension XTEST, cet ordinateur ne peut donc pas être contrôlé
agent-x-no-shm-xtest = L'écran X n'a ni l'extension MIT-SHM ni l'extension XTEST, cet écran ne peut donc être ni partagé ni contrôlé
agent-busy-sign-in = Cet ordinateur est contrôlé à distance, il ne peut donc pas être associé à un compte. Connectez-vous une fois que l'autre côté s'est déconnecté
agent-busy-switch = Cet ordinateur est contrôlé à distance, cette option ne peut donc pas être activée. Activez-la une fois que l'autre côté s'est déconnecté
agent-busy-password = Cet ordinateur est contrôlé à distance, le mot de passe ne peut donc pas être défini. Définissez-le une fois que l'autre côté s'est déconnecté
agent-busy-login-request = Cet ordinateur est contrôlé à distance, les demandes de connexion ne peuvent donc pas être traitées ici
agent-not-online-yet = Pas encore connecté au serveur, réessayez dans un instant
agent-not-signed-in = Cet ordinateur n'est connecté à aucun compte
# $min : le nombre minimal de caractères.
agent-password-too-short = Le mot de passe doit comporter au moins { $min } caractères
agent-password-too-long = Le mot de passe peut comporter au plus { $max } caractères
agent-password-unusable = Le mot de passe ne peut contenir que des caractères imprimables : pas de saut de ligne, de tabulation ni d'autre caractère de contrôle
agent-update-check-failed = Impossible de rechercher des mises à jour, vérifiez votre réseau
agent-update-not-started = L'installation n'a pas démarré
# Raison affichée par le système pour maintenir l'ordinateur éveillé.
agent-awake-reason = { brand } maintient cet ordinateur éveillé pour une connexion à distance

## Programme d'installation Windows : messages et boîtes de dialogue

# $error : ce qui s'est mal passé.
setup-failed = Échec de l'installation : { $error }
setup-guard-restored = La dernière mise à jour a été interrompue, la version précédente a donc été restaurée
setup-update-unfinished = Une mise à jour précédente n'a pas abouti. Relancez l'installation pour la terminer.
# $version : la version désormais installée.
setup-updated = { brand } a été mis à jour vers la version { $version }
# $from : la version installée ; $version : la nouvelle version ; $path : le dossier d'installation.
setup-confirm-update =
    Mettre à jour { brand } de la version { $from } vers la version { $version } ?
    Dossier d'installation : { $path }
setup-confirm-install =
    Installer { brand } { $version } ?
    Dossier d'installation : { $path }
setup-installed = { brand } est installé
setup-confirm-uninstall = Supprimer { brand } de cet ordinateur ?
setup-uninstalled = { brand } a été supprimé de cet ordinateur
# Description du raccourci du menu Démarrer.
setup-shortcut-description = Accédez à vos ordinateurs et contrôlez-les où que vous soyez

## Programme d'installation Windows : la fenêtre d'installation

setup-window-title = Installation de { brand }
setup-sub-version = Version { $version }
setup-sub-update = Mise à jour de { $from } vers { $version }
setup-sub-same = La version { $version } est déjà installée
# $installed : la version plus récente déjà présente sur cet ordinateur.
setup-sub-newer = Une version plus récente ({ $installed }) est déjà installée
setup-install = Installer
setup-update = Mettre à jour
setup-reinstall = Réinstaller
setup-open = Ouvrir { brand }
# $version : la version plus ancienne que ce programme installerait.
setup-downgrade = Installer quand même la version { $version }
# $terms et $privacy sont les liens setup-legal-terms et setup-legal-privacy.
setup-legal = En procédant à l'installation, vous acceptez les { $terms } et la { $privacy }.
setup-legal-terms = Conditions d'utilisation
setup-legal-privacy = Politique de confidentialité
setup-notice-incoming = Une fois l'installation terminée, d'autres appareils pourront se connecter à cet ordinateur si vous l'autorisez.
setup-notice-busy = { brand } est en cours d'utilisation. Les connexions ouvertes seront fermées pendant la mise à jour.
setup-notice-components = L'installation comprend aussi les pilotes pour les écrans virtuels et les périphériques USB.
setup-progress-install = Installation…
setup-progress-update = Mise à jour…
# Étapes affichées pendant l'installation.
setup-step-prepare = Préparation
setup-step-files = Copie des fichiers
setup-step-start = Démarrage du service
setup-step-components = Installation des composants
setup-step-finish = Finalisation
setup-done-install = { brand } est prêt à être utilisé
setup-done-update = Mis à jour vers la version { $version }
setup-done = Terminé
setup-close = Fermer
setup-failed-install = Échec de l'installation
setup-failed-update = Échec de la mise à jour
# Pourquoi l'installation a échoué.
setup-reason-start = Le service n'a pas pu être démarré.
setup-reason-files = Certains fichiers n'ont pas pu être remplacés. Fermez { brand } et réessayez.
setup-reason-disk = L'espace disque disponible est insuffisant.
# $code : le code d'erreur.
setup-reason-other = Un problème est survenu (code { $code }).
# Dans quel état l'ordinateur a été laissé.
setup-outcome-restored = La version précédente a été restaurée et fonctionne toujours.
setup-outcome-clean = Rien n'a été modifié sur cet ordinateur.
setup-retry = Réessayer
setup-view-log = Afficher le journal
setup-copy-details = Copier les détails
setup-copied = Copié

## Programme d'installation Windows : désinstallation

setup-uninstall-title = Désinstaller { brand }
setup-uninstall-body = { brand } sera supprimé de cet ordinateur. Les autres appareils ne pourront plus s'y connecter.
setup-uninstall-purge = Supprimer aussi les réglages et les journaux
setup-uninstall = Désinstaller
setup-cancel = Annuler
setup-uninstall-notice-incoming = Quelqu'un est connecté à cet ordinateur. La désinstallation le déconnectera.
setup-uninstalling = Désinstallation…
setup-unstep-stop = Arrêt du service
setup-unstep-components = Suppression des composants
setup-unstep-files = Suppression des fichiers
setup-uninstalled-title = { brand } a été désinstallé
setup-uninstalled-kept = Vos réglages ont été conservés au cas où vous le réinstalleriez.
setup-uninstalled-purged = Vos réglages et vos journaux ont également été supprimés.
setup-uninstall-failed-title = Échec de la désinstallation
setup-uninstall-failed-body = Certains éléments n'ont pas pu être supprimés. Redémarrez l'ordinateur et réessayez.
