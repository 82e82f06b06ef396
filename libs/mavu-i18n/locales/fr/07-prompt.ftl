# Invite de l'hôte (le panneau) : demandes de connexion, demandes d'ouverture de session, la fenêtre de connexion.

## Fenêtre de connexion : ce que fait chaque appareil connecté

prompt-row-control = Contrôle
prompt-row-view = Affichage
prompt-row-files = Transfert de fichiers
prompt-row-console = Console
prompt-row-ports = Redirection de ports

## Une demande de connexion à cet ordinateur

# $name : l'appareil demandeur.
prompt-request-control = « { $name } » souhaite contrôler cet ordinateur
prompt-request-view = « { $name } » souhaite voir l'écran de cet ordinateur
prompt-request-files = « { $name } » souhaite transférer des fichiers vers cet ordinateur
prompt-request-console = « { $name } » souhaite ouvrir une console sur cet ordinateur
prompt-request-ports = « { $name } » souhaite rediriger des ports de cet ordinateur
# $id : l'identifiant de l'autre appareil.
prompt-peer-id = Son identifiant d'appareil : { $id }
prompt-view-to-control = Cet appareil voit l'écran de cet ordinateur et demande à en prendre le contrôle
# Suivi du code court à comparer.
prompt-confirm-code = Vérifiez que son écran affiche ce code :
# $seconds : délai avant le refus automatique de la demande.
prompt-auto-deny =
    { $seconds ->
        [one] Refus dans { $seconds } seconde
       *[other] Refus dans { $seconds } secondes
    }
prompt-accept = Accepter

## Un nouvel appareil se connecte au compte de cet ordinateur

prompt-login-title = Un nouvel appareil, « { $name } », se connecte au compte de cet ordinateur
prompt-login-not-you = Si ce n'est pas vous, refusez et changez le mot de passe de votre compte
prompt-login-locked = Un mot de passe de verrouillage est défini : déverrouillez { brand } pour autoriser la connexion

## Fenêtre de connexion : qui est connecté

prompt-peer-yours = L'un de vos appareils
prompt-peer-temporary = Identifiant d'appareil { $id } · mot de passe temporaire
prompt-peer-fixed = Identifiant d'appareil { $id } · mot de passe fixe
prompt-peer-accepted = Identifiant d'appareil { $id } · accepté sur cet ordinateur
prompt-peer-other = Identifiant d'appareil { $id }
prompt-allow-control = Autoriser le contrôle
prompt-allow-control-tip = Lui permet d'utiliser le clavier et la souris de cet ordinateur
prompt-view-only-tip = Il peut voir l'écran mais ne peut pas le contrôler
prompt-disconnect-all = Tout déconnecter
# $name : le périphérique USB utilisé.
prompt-row-usb = Périphérique USB « { $name } »
# $count : demandes en attente après celle-ci.
prompt-more-requests =
    { $count ->
        [one] { $count } autre demande
       *[other] { $count } autres demandes
    }
