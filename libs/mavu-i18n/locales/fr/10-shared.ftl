# Application principale : mots partagés (boutons, éléments de menu) et réglage de la langue.

## Réglages de langue et de diagnostic

settings-language = Langue
settings-language-system = Comme le système
settings-diagnostics = Diagnostic
settings-diagnostics-note = Envoyer des rapports de plantage anonymes pour aider à améliorer { brand }

## Menu de la zone de notification et de la barre des menus

tray-open = Ouvrir { brand }
tray-service-not-running = Le service en arrière-plan n'est pas en cours d'exécution
tray-copy-id = Copier l'identifiant de l'appareil
# $id : l'identifiant d'appareil de cet ordinateur.
tray-copy-id-value = Copier l'identifiant de l'appareil ({ $id })
tray-lock-now = Verrouiller maintenant
tray-quit = Quitter { brand }
# $count : redirections actives.
tray-ports = Redirection de ports (actives : { $count })
tray-ports-off = La redirection de ports est désactivée
tray-quit-ports = Quitter et arrêter la redirection de ports
# $place : "menubar" sur un Mac, "tray" ailleurs.
tray-ports-kept =
    La redirection de ports reste active. { brand } reste dans { $place ->
        [menubar] la barre des menus
       *[tray] la zone de notification
    }.

## Boutons et autres mots partagés

ui-cancel = Annuler
ui-close = Fermer
ui-retry = Réessayer
ui-got-it = J'ai compris
ui-more = Plus
ui-back = Retour
ui-rename = Renommer
ui-search = Rechercher
ui-remove = Retirer
ui-open = Ouvrir
ui-deny = Refuser
ui-allow = Autoriser
ui-disconnect = Déconnecter
ui-reconnect = Reconnecter
ui-settings = Réglages
ui-my-devices = Mes appareils
ui-this-device = Cet appareil
# $error : ce qui s'est mal passé.
ui-failed = Échec : { $error }
ui-cancelled = Annulé
ui-connecting = Connexion…
ui-view-only = Affichage seul
ui-download = Télécharger
ui-upload = Envoyer
ui-sign-in = Se connecter
ui-sign-up = S'inscrire
ui-sign-out = Se déconnecter
ui-name = Nom
ui-passwords-differ = Les mots de passe ne correspondent pas
ui-copy = Copier
ui-copied = Copié
ui-save = Enregistrer
ui-delete = Supprimer
ui-connect = Se connecter
ui-done = Terminé

## Quitter alors que d'autres sont connectés

# $count : appareils connectés à cet ordinateur ; $name : l'appareil, s'il n'y en a qu'un.
quit-while-hosting =
    { $count ->
        [1] « { $name } » est connecté à cet ordinateur. Quitter le déconnectera.
       *[other] { $count } appareils sont connectés à cet ordinateur. Quitter les déconnectera.
    }
