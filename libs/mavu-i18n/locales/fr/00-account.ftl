# Erreurs du service de comptes, connexion via le navigateur web, historique des connexions.

# Le nom du produit. Utilisé dans de nombreux autres messages.
brand = Mavu Remote

## Erreurs du service de comptes
## Affichées quand la connexion, l'inscription ou la gestion du compte échoue.

account-invalid-credentials = Adresse e-mail ou mot de passe incorrect
account-email-not-confirmed = Votre adresse e-mail n'a pas encore été vérifiée
account-user-exists = Cette adresse e-mail est déjà enregistrée
account-weak-password = Le mot de passe est trop court : utilisez au moins 6 caractères
account-bad-code = Le code de vérification est incorrect ou a expiré
account-rate-limited = Trop de tentatives, réessayez plus tard
account-session-expired = Votre connexion a expiré, reconnectez-vous
account-clock = L'heure de cet appareil est incorrecte, corrigez l'heure du système
# $error : l'erreur réseau, dans les termes du système.
account-network = Impossible de joindre le service de comptes : { $error }
# $detail : le message renvoyé par le service.
account-service-error = Le service de comptes a renvoyé une erreur : { $detail }
account-no-session = Vous n'êtes pas connecté, connectez-vous d'abord
account-bad-user-id = Identifiant d'utilisateur non valide
account-unknown-result = Le service de comptes a renvoyé un résultat inattendu
# $error : pourquoi la réponse n'a pas pu être lue.
account-bad-data = Le service de comptes a envoyé une réponse illisible : { $error }
account-name-length = Le nom est vide ou trop long
account-bad-request-id = Identifiant de demande non valide
account-request-expired = Cette demande de connexion a expiré
# $status : le code d'état renvoyé par le service.
account-presence-failed = Impossible de mettre à jour l'état en ligne de cet appareil ({ $status })
account-login-denied = La connexion a été refusée
# $error : pourquoi l'envoi a échoué.
account-code-send-failed = Impossible d'envoyer le code de vérification : { $error }

## Connexion via le navigateur web (Google, Apple et autres fournisseurs)

oauth-cancelled = La connexion a été annulée
oauth-timeout = La connexion a pris trop de temps, réessayez
oauth-denied = La connexion a été refusée
# $provider : le fournisseur de connexion, par ex. Google.
oauth-not-enabled = La connexion avec { $provider } n'est pas disponible
oauth-state-mismatch = La réponse de connexion ne correspond pas à cette demande, réessayez
# $error : pourquoi l'application n'a pas pu attendre le navigateur.
oauth-cannot-listen = Impossible de se préparer à recevoir la connexion depuis le navigateur : { $error }
oauth-wait-error = Un problème est survenu pendant l'attente du navigateur : { $error }
oauth-no-result = Le navigateur n'a renvoyé aucun résultat de connexion
oauth-signup-disabled = Il n'est pas possible de créer de nouveaux comptes de cette façon pour le moment
oauth-no-email = Le fournisseur n'a pas communiqué d'adresse e-mail
# $detail : l'explication du fournisseur.
oauth-failed = Échec de la connexion : { $detail }
oauth-incomplete = La connexion n'a pas été finalisée
oauth-expired = Le lien de connexion a expiré, recommencez
oauth-cannot-open-browser = Impossible d'ouvrir le navigateur web : { $error }
# Page web affichée dans le navigateur une fois la connexion effectuée.
oauth-page-done-title = Vous êtes connecté
oauth-page-done = Vous êtes connecté à { brand }. Vous pouvez fermer cette page et revenir à l'application.
# Page web affichée dans le navigateur quand la connexion a échoué.
oauth-page-failed-title = Échec de la connexion
oauth-page-failed = La connexion à { brand } n'a pas abouti. Fermez cette page et réessayez dans l'application.

## Historique des connexions
## Une entrée par connexion : qui s'est connecté, à quel appareil, et comment.

# Remplace un appareil qui ne fait plus partie du compte.
connlog-gone = Appareil supprimé
connlog-kind-control = Contrôle à distance
connlog-kind-view = Affichage de l'écran
connlog-kind-files = Transfert de fichiers
connlog-kind-console = Console
connlog-kind-ports = Redirection de ports
# $peer : l'appareil qui s'est connecté ; $host : l'appareil auquel il s'est connecté.
connlog-activity-control = { $peer } a contrôlé { $host }
connlog-activity-view = { $peer } a affiché l'écran de { $host }
connlog-activity-files = { $peer } a échangé des fichiers avec { $host }
connlog-activity-console = { $peer } a ouvert une console sur { $host }
connlog-activity-ports = { $peer } a redirigé des ports de { $host }
# Comment la connexion a été autorisée.
connlog-via-account = Même compte
connlog-via-temporary = Mot de passe temporaire
connlog-via-fixed = Mot de passe fixe
connlog-via-approval = Acceptée sur l'appareil
connlog-via-resume = Connexion reprise
