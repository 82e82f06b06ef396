# Application principale : écran d'accueil, réglages, connexion, zone de notification et notifications.

## Compte : connexion sur un nouvel appareil

acct-wait-approval-info = Approuvez cette connexion sur un appareil déjà connecté à votre compte.
acct-code-new-device = Il s'agit d'un nouvel appareil. Saisissez le code que nous vous avons envoyé par e-mail.
acct-code-sign-up = Saisissez le code que nous vous avons envoyé par e-mail pour finaliser l'inscription.
acct-removed = Cet appareil a été retiré de votre compte
acct-host-left = Cet ordinateur ne fait plus partie de votre compte
acct-oauth-signing-in = Connexion…
# $provider : le fournisseur de connexion, par ex. Google.
acct-oauth-continue = Poursuivez la connexion avec { $provider } dans votre navigateur
acct-oauth-return = Revenez ici une fois terminé
acct-oauth-button = Continuer avec { $provider }
# Entre le formulaire e-mail et les boutons des fournisseurs.
acct-or = ou

## Zone de notification et barre des menus

tray-still-running = { brand } est toujours en cours d'exécution
tray-hidden-balloon = { brand } continue de s'exécuter en arrière-plan. Les autres appareils peuvent toujours se connecter.
# $place : "menubar" sur un Mac, "tray" ailleurs ; $this : "mac" ou "pc".
tray-note-body =
    { brand } continue de s'exécuter dans { $place ->
        [menubar] la barre des menus
       *[tray] la zone de notification
    }, et d'autres peuvent toujours se connecter à { $this ->
        [mac] ce Mac
       *[pc] cet ordinateur
    }. Cliquez sur son icône pour l'ouvrir.
tray-hosting-on = L'accès à distance est activé

## Réglages

# $place : "menubar" sur un Mac, "tray" ailleurs.
settings-close-to-tray =
    Rester dans { $place ->
        [menubar] la barre des menus
       *[tray] la zone de notification
    } à la fermeture de la fenêtre
settings-autostart = Lancer { brand } au démarrage de cet ordinateur
settings-tab-general = Général
settings-tab-security = Sécurité
settings-tab-about = À propos
settings-share-wallpaper = Afficher le fond d'écran du bureau aux appareils distants
settings-appearance = Apparence
settings-theme-system = Comme le système
settings-theme-light = Clair
settings-theme-dark = Sombre
settings-cmd-as-ctrl = Utiliser ⌘ Commande comme Ctrl
settings-cmd-as-ctrl-tip = Quand vous contrôlez un ordinateur Windows ou Linux depuis ce Mac, ⌘ Commande fait office de Ctrl : ⌘C et ⌘V copient et collent comme d'habitude.
settings-host-permissions = Ce que les autres peuvent faire sur cet ordinateur
settings-identity = Identité de l'appareil
settings-copy-identity = Copier la clé d'identité
settings-logs = Journaux
settings-open-logs = Ouvrir le dossier des journaux

## Écran d'accueil : avis et fenêtres

# $name : l'appareil qui se connecte.
home-login-request = « { $name } » souhaite se connecter à votre compte
home-login-request-sub = Ne l'autorisez que s'il s'agit de votre propre appareil
home-cert-renewing = Renouvellement du certificat de cet appareil…
# Titres de fenêtre. $name : l'appareil distant.
home-title-files = Fichiers de { $name }
home-title-console = Console de { $name }
home-title-view = Affichage de { $name }
home-title-control = Contrôle de { $name }
home-window-failed = Impossible d'ouvrir la fenêtre : { $error }
home-enter-id = Saisissez un identifiant d'appareil
# $title : la fenêtre qui s'est fermée.
home-crashed = « { $title } » s'est fermé de manière inattendue
home-reopen = Rouvrir
home-crash-report = Envoyer un rapport de plantage ?
home-crash-report-sub = Le rapport nous aide à résoudre le problème. Il ne contient aucun fichier ni contenu de l'écran.
home-send = Envoyer
home-dont-send = Ne pas envoyer
home-settings-menu = Réglages
home-sign-in-up = Se connecter ou s'inscrire
home-login-waiting = En attente d'approbation…
home-login-confirm-email = Consultez vos e-mails pour confirmer qu'il s'agit bien de vous
home-login-new-device = Nouvel appareil : confirmez qu'il s'agit bien de vous
home-login-title = Se connecter à { brand }

## Écran d'accueil : connexion à un appareil distant

home-control-remote = Contrôler un appareil distant
home-password-optional-note = Sans mot de passe, l'autre côté doit accepter la connexion
home-device-id = Identifiant de l'appareil
home-password-optional = Mot de passe (facultatif)
home-trust-new-key = Faire confiance à la nouvelle identité et se connecter
home-recent = Récents
home-remote-computer = Ordinateur distant
home-recent-forget = Retirer des récents
home-recent-connect-saved = Se connecter avec le mot de passe enregistré
home-recent-fill = Remplir l'identifiant

## Écran d'accueil : une demande de connexion à cet ordinateur

# $kind : control, view, files, console ou ports (control si inconnu) ;
# $name : l'appareil demandeur ; $this : "mac" ou "pc".
home-approval-title =
    { $kind ->
       *[control] « { $name } » souhaite contrôler { $this ->
            [mac] ce Mac
           *[pc] cet ordinateur
        }
        [view] « { $name } » souhaite voir l'écran de { $this ->
            [mac] ce Mac
           *[pc] cet ordinateur
        }
        [files] « { $name } » souhaite transférer des fichiers vers { $this ->
            [mac] ce Mac
           *[pc] cet ordinateur
        }
        [console] « { $name } » souhaite ouvrir la console de { $this ->
            [mac] ce Mac
           *[pc] cet ordinateur
        }
        [ports] « { $name } » souhaite rediriger des ports de { $this ->
            [mac] ce Mac
           *[pc] cet ordinateur
        }
    }
home-approval-peer-id = Son identifiant d'appareil : { $id }
home-approval-upgrade = Cet appareil voit l'écran de cet ordinateur et demande à en prendre le contrôle
home-approval-code = Vérifiez que son écran affiche ce code :
home-approve = Accepter

## Écran d'accueil : cet ordinateur comme hôte

# $this : "mac" ou "pc".
home-this-computer =
    { $this ->
        [mac] Ce Mac
       *[pc] Cet ordinateur
    }
home-more-settings = Plus de réglages
home-allow-peer = Autoriser les appareils connectés à
home-allow-clipboard = Partager le presse-papiers
home-allow-audio = Entendre le son de cet ordinateur
home-allow-send-files = Envoyer des fichiers sur cet ordinateur
home-allow-browse = Parcourir et télécharger des fichiers
home-keep-awake = Empêcher la mise en veille de cet ordinateur pendant une connexion
home-keep-awake-tip = Empêche cet ordinateur de se mettre en veille tant que quelqu'un est connecté, pour que la connexion ne soit pas perdue.
home-port-mapping = Ouvrir un port sur le routeur (UPnP)
home-port-mapping-tip = Demande au routeur d'ouvrir un port, pour que davantage d'appareils puissent se connecter directement.
home-account-control = Mes appareils se connectent sans demander
home-account-control-tip = Les appareils connectés à votre compte peuvent se connecter à cet ordinateur sans mot de passe ni approbation.
home-hosting-off = L'accès à distance est désactivé
home-hosting-on = L'accès à distance est activé
home-reinstall = Réinstaller le service en arrière-plan
home-hosting-tip-mac = D'autres appareils peuvent se connecter à ce Mac tant que { brand } est en cours d'exécution.
home-hosting-tip = D'autres appareils peuvent se connecter à cet ordinateur tant que { brand } est en cours d'exécution.
home-temp-password = Mot de passe temporaire
home-copy-id-and-password = Copier l'identifiant et le mot de passe
# Texte placé dans le presse-papiers par home-copy-id-and-password.
home-id-and-password-clip =
    Identifiant d'appareil { brand } : { $id }
    Mot de passe : { $password }
home-new-temp-password = Nouveau mot de passe temporaire
home-fixed-password = Mot de passe fixe
home-not-set = Non défini
home-change = Modifier
home-set = Définir
home-fixed-password-tip = Un mot de passe fixe reste le même jusqu'à ce que vous le changiez : vous pouvez ainsi vous connecter même quand personne n'est devant cet ordinateur pour accepter.
home-clear = Effacer
home-new-password = Nouveau mot de passe
home-repeat-password = Confirmer le mot de passe
home-password-min8 = Au moins 8 caractères
home-passwords-differ = Les mots de passe ne correspondent pas
# Qui est connecté en ce moment. $name : l'appareil connecté.
home-conn-viewing = « { $name } » voit cet écran
home-conn-controlling = « { $name } » contrôle cet ordinateur
home-conn-console = « { $name } » a une console ouverte
home-conn-ports = « { $name } » redirige des ports
home-conn-files = « { $name } » transfère des fichiers

## Écran d'accueil : connexion et inscription

home-waiting-other-device = En attente d'approbation sur votre autre appareil…
home-use-email-code = Utiliser plutôt un code par e-mail
home-use-approval = Approuver plutôt sur un autre appareil
home-no-approver = Aucun de vos autres appareils n'est en ligne pour approuver
# $email : où le code a été envoyé.
home-code-sent-to = Nous avons envoyé un code à { $email }
home-code-hint = Code à 6 chiffres
home-email = E-mail
home-password-rules = Au moins 6 caractères
home-password = Mot de passe
home-signing-in = Connexion…
home-signing-up = Création de votre compte…
home-verify = Vérifier
home-verifying = Vérification…
home-no-account = Vous n'avez pas de compte ?
home-have-account = Vous avez déjà un compte ?
# $seconds : délai avant de pouvoir renvoyer un code.
home-resend-wait = Renvoyer dans { $seconds } s
home-resend = Renvoyer le code

## Réglages : À propos

about-updates = Mises à jour
about-copy-version = Copier la version
about-host-build = Version du service en arrière-plan
about-support = Assistance
about-copy-email = Copier l'adresse e-mail
about-terms = Conditions d'utilisation
about-privacy = Politique de confidentialité
about-licenses = Licences open source
about-licenses-bundled = Licences des composants inclus
# $count : nombre de bibliothèques listées.
about-licenses-libraries = Bibliothèques ({ $count })

## Commentaires

feedback-row = Commentaires
feedback-open = Envoyer des commentaires…
feedback-hint = Dites-nous ce qui s'est passé ou ce que vous aimeriez voir
feedback-attach-logs = Joindre les journaux
feedback-note = Les journaux nous aident à trouver les problèmes. Ils ne contiennent ni mots de passe, ni fichiers, ni contenu de l'écran.
feedback-send = Envoyer
feedback-sending = Envoi…
feedback-sent = Merci ! Vos commentaires ont été envoyés.
feedback-failed = Impossible d'envoyer vos commentaires : { $error }
# $max : le nombre maximal de caractères autorisés.
feedback-too-long = Les commentaires ne peuvent pas dépasser { $max } caractères

## Appareils d'exemple pour les captures d'écran

demo-device-office = PC du bureau
demo-device-home = Mac de la maison

## Barre affichée pendant qu'on accède à cet ordinateur

# $count : appareils connectés à cet ordinateur.
hostbar-count =
    { $count ->
        [one] { $count } appareil connecté
       *[other] { $count } appareils connectés
    }
host-now-title = Connecté à cet ordinateur
