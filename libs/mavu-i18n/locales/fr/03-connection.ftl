# Chemin réseau d'une connexion, connexion via le serveur, identification sur
# l'appareil distant, connexion et session en cours sur le contrôleur, erreurs en
# termes simples, redirection de ports sur le contrôleur, refus du serveur à l'ouverture de session.

## Chemin réseau d'une connexion
## Affiché dans les détails de la connexion ; "P2P" désigne un chemin direct de pair à pair.

route-lan = Réseau local direct
route-lan-proxy = Réseau local direct (via un proxy local)
route-ipv6 = P2P (IPv6)
route-ipv6-proxy = P2P (IPv6, via un proxy local)
route-punched = P2P (traversée NAT)
route-punched-proxy = P2P (traversée NAT, via un proxy local)
route-relay = Relais
route-relay-proxy = Relais (via un proxy local)

## Sites de relais

relay-site-cn-sh = Shanghai, Chine

## Connexion via le serveur

signal-lost = La connexion au serveur a été perdue
signal-cannot-connect = Impossible de se connecter au serveur
signal-version-mismatch = Cette version de { brand } est trop ancienne, mettez-la à jour
signal-update-required = Cette version de { brand } n'est plus prise en charge. Mettez-la à jour pour continuer à vous connecter.
signal-identity-refused = Le serveur n'a pas accepté l'identité de cet appareil
# $message : la raison donnée par le serveur.
signal-refused = Le serveur a refusé la connexion : { $message }
peer-no-response = L'appareil distant ne répond pas
peer-no-reply = L'appareil distant n'a pas répondu à temps
connect-unknown-device = Aucun appareil ne correspond à cet identifiant
connect-offline = L'appareil est hors ligne
connect-rejected = L'appareil a rejeté la connexion
connect-rate-limited = Trop de tentatives de connexion, réessayez plus tard
connect-self = C'est l'identifiant de cet appareil
connect-key-changed = L'identité de l'appareil distant a changé. Ne vous connectez que si vous savez pourquoi.

## Refus du serveur à l'ouverture de session

account-reject-bad-cert = Le serveur n'a pas accepté le certificat de cet appareil
account-reject-clock = L'heure de cet appareil est incorrecte, corrigez l'heure du système
account-reject-expired = Votre connexion a expiré, reconnectez-vous
account-reject-wrong-account = Cet appareil appartient à un autre compte
account-reject-not-bound = Cet appareil n'est associé à aucun compte
account-reject-disabled = Ce compte a été désactivé

## Identification sur l'appareil distant

auth-resume-expired = La session a expiré, reconnectez-vous
auth-approval-denied = Le côté distant a refusé la connexion ou n'a pas répondu
auth-password-wrong = Mot de passe incorrect
auth-refused = L'appareil distant a refusé la connexion
# $kind : le type de connexion, par ex. « Redirection de ports ».
auth-peer-too-old-for = L'appareil distant a besoin d'une version plus récente de { brand } pour « { $kind } »
auth-password-needed = Saisissez le mot de passe de l'appareil distant
# $seconds : le temps d'attente.
auth-too-many-tries = Trop de tentatives, réessayez dans { $seconds ->
        [one] { $seconds } seconde
       *[other] { $seconds } secondes
    }
auth-no-password = Aucun mot de passe n'est défini sur l'appareil distant
auth-peer-identity-failed = Impossible de vérifier l'identité de l'appareil distant

## Connexion, sur le contrôleur

status-connecting = Connexion…
status-connecting-server = Connexion au serveur…
status-finding-device = Recherche de l'appareil…
# $name : le nom de l'appareil distant.
status-connecting-to = Connexion à « { $name } »…
status-waiting-approval = En attente de l'acceptation par l'autre côté…
status-checking-password = Vérification du mot de passe…
status-checking-account = Vérification du compte…
status-waiting-picture = En attente de l'image…

## Une session en cours, sur le contrôleur

session-disconnected = Déconnecté
session-control-closed = La connexion a été fermée
session-drops-at-once = La connexion est coupée dès son démarrage. Vérifiez le réseau ou le pare-feu.
session-host-updating = L'ordinateur distant met à jour { brand } et sera de retour sous peu
session-no-decoder = Cet appareil ne peut pas décoder la vidéo de l'ordinateur distant
session-undecodable = La vidéo de l'ordinateur distant ne peut pas être décodée
session-no-picture = Aucune image ne parvient de l'ordinateur distant
session-picture-dropping = L'image perd des trames, le réseau est trop lent
session-picture-other-way = L'image ne passe pas, essai d'une autre voie
session-picture-dropped = L'image ne parvient plus
session-privacy-old-host = La version de l'ordinateur distant ne prend pas en charge l'écran de confidentialité
controller-ended = La connexion a été interrompue
connection-lost = La connexion a été perdue

## Erreurs en termes simples

error-generic = Un problème est survenu
error-retry = Un problème est survenu, réessayez
error-permission = Autorisation refusée
error-not-found = Introuvable
error-disk-full = Le disque est plein
error-exists = Cet élément existe déjà
error-timeout = L'opération a pris trop de temps
error-peer-offline = L'autre appareil est hors ligne
error-unreachable = Impossible de joindre l'autre appareil
error-refused = La connexion a été refusée

## Redirection de ports, sur le contrôleur

# $port : un port de cet ordinateur.
ports-local-in-use = Le port { $port } est déjà utilisé sur cet ordinateur
ports-local-denied = L'utilisation du port { $port } n'est pas autorisée sur cet ordinateur
ports-local-failed = Impossible d'ouvrir le port { $port } sur cet ordinateur : { $error }
ports-host-no-response = L'ordinateur distant ne répond pas
ports-host-closed = L'ordinateur distant a fermé la redirection
ports-closed = La redirection a été fermée
ports-link-timeout = La connexion redirigée a expiré
ports-unsupported = L'ordinateur distant ne prend pas en charge la redirection de ports
