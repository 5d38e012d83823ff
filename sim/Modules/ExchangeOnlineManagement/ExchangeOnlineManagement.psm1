# Simulated Exchange Online module. The cmdlets work on the tenant file (TavolenSim) and
# behave like the service where the host script relies on it: they need a sign-in first,
# return objects shaped like the real ones, and fail with the service's kind of message.

Set-StrictMode -Version 2.0

$script:Connection = $null
$script:ServerName = 'SIMPR01A001DC01.SIMPR01A001.PROD.OUTLOOK.COM'
$script:MailboxTypes = @('UserMailbox', 'SharedMailbox', 'RoomMailbox', 'EquipmentMailbox', 'SchedulingMailbox')
$script:BasicAuthProtocols = @('ActiveSync', 'Autodiscover', 'Imap', 'Mapi', 'OfflineAddressBook', 'OutlookService',
    'Pop', 'Powershell', 'ReportingWebServices', 'Rpc', 'Smtp', 'WebServices')
$script:SignInDefaults = @{
    fail    = 'AADSTS50126: Error validating credentials due to invalid username or password.'
    abandon = 'User canceled authentication.'
}

# ---------------------------------------------------------------- private helpers

function Invoke-ExoCall {
    # Every Exchange cmdlet but the connection ones needs Connect-ExchangeOnline first.
    # The body sees the calling cmdlet's variables through this scope, so these names are
    # chosen not to hide them.
    param([string] $ExoCallName, [System.Collections.IDictionary] $ExoCallParameters, [scriptblock] $ExoCallBody)
    Invoke-SimCall -Cmdlet $ExoCallName -Parameters $ExoCallParameters -Body $ExoCallBody -Precondition {
        if ($null -eq $script:Connection) {
            throw 'You must call the Connect-ExchangeOnline cmdlet before calling any other cmdlets.'
        }
    }
}

function Write-ExoNotFound {
    # Not-found is a non-terminating error in the service, so -ErrorAction decides.
    param($Cmdlet, [System.Collections.IDictionary] $Entry, [string] $Identity)
    $msg = "The operation couldn't be performed because object '$Identity' couldn't be found on '$script:ServerName'."
    $Entry['error'] = $msg
    $Cmdlet.WriteError((New-SimErrorRecord $msg 'ManagementObjectNotFoundException' 'ObjectNotFound' $Identity))
}

function Select-ExoResultSize {
    param([object[]] $Items, $ResultSize)
    if ($null -eq $Items) { $Items = @() }
    if ([string]$ResultSize -eq 'Unlimited') { return $Items }
    $limit = 0
    if (-not [int]::TryParse([string]$ResultSize, [ref]$limit) -or $limit -lt 1) {
        throw "Cannot process argument transformation on parameter 'ResultSize'. The value '$ResultSize' is neither 'Unlimited' nor a positive number."
    }
    if ($Items.Count -gt $limit) {
        Write-Warning 'There are more results available than are currently displayed. To view them, increase the value for the ResultSize parameter.'
        return $Items[0..($limit - 1)]
    }
    $Items
}

function New-ExoObject {
    # The shape first, in order; then whatever else the file holds, except sim-only fields.
    param([System.Collections.IDictionary] $Entry, [System.Collections.IDictionary] $Shape, [string[]] $Hidden = @())
    $props = [ordered]@{}
    foreach ($k in $Shape.Keys) {
        $v = $Shape[$k]
        if ($Entry.Contains($k) -and $null -ne $Entry[$k]) { $v = $Entry[$k] }
        if ($v -is [System.Collections.IList]) { $v = [string[]]@($v | ForEach-Object { [string]$_ }) }
        $props[$k] = $v
    }
    foreach ($k in $Entry.Keys) {
        if (-not $props.Contains($k) -and $Hidden -notcontains $k) { $props[$k] = Copy-SimValue $Entry[$k] }
    }
    [pscustomobject]$props
}

function Get-ExoName([System.Collections.IDictionary] $Entry) {
    $name = [string](Get-SimValue $Entry 'Name' '')
    if (-not $name) { $name = [string](Get-SimValue $Entry 'Alias' '') }
    if (-not $name) { $name = Get-SimLocalPart ([string](Get-SimValue $Entry 'PrimarySmtpAddress' (Get-SimValue $Entry 'UserPrincipalName' ''))) }
    if (-not $name) { $name = [string](Get-SimValue $Entry 'DisplayName' '') }
    $name
}

function Get-ExoRecipientType([string] $Kind, [System.Collections.IDictionary] $Entry) {
    switch ($Kind) {
        'mailbox' { return [string](Get-SimValue $Entry 'RecipientTypeDetails' 'UserMailbox') }
        'mailUser' { return 'MailUser' }
        'user' { return 'User' }
        'group' { return [string](Get-SimValue $Entry 'RecipientTypeDetails' 'MailUniversalSecurityGroup') }
    }
}

function ConvertTo-ExoRecipient {
    # The common recipient view (Get-Mailbox, Get-MailUser, Get-Recipient).
    param([string] $Kind, [System.Collections.IDictionary] $Entry, [System.Collections.IDictionary] $Extra = ([ordered]@{}))
    $name = Get-ExoName $Entry
    $details = Get-ExoRecipientType $Kind $Entry
    $type = switch ($Kind) {
        'mailbox' { 'UserMailbox' } 'mailUser' { 'MailUser' } 'user' { 'User' }
        'group' { if ($details -eq 'MailUniversalSecurityGroup') { 'MailUniversalSecurityGroup' } else { 'MailUniversalDistributionGroup' } }
    }
    $primary = [string](Get-SimValue $Entry 'PrimarySmtpAddress' '')
    $shape = [ordered]@{
        Name                      = $name
        Alias                     = $(if ($Entry.Contains('Alias')) { $Entry['Alias'] } else { Get-SimLocalPart $primary })
        DisplayName               = [string](Get-SimValue $Entry 'DisplayName' $name)
        Identity                  = $name
        PrimarySmtpAddress        = $primary
        WindowsEmailAddress       = $primary
        EmailAddresses            = (Get-SimSmtpAddresses $Entry)
        RecipientType             = $type
        RecipientTypeDetails      = $details
        ExternalDirectoryObjectId = (Get-SimObjectId $Entry)
        Guid                      = (Get-SimStableGuid "guid:$(Get-SimObjectId $Entry)")
    }
    foreach ($k in $Extra.Keys) { $shape[$k] = $Extra[$k] }
    $obj = New-ExoObject $Entry $shape @('Password', 'Members', 'SecurityEnabled')
    # Always the full list, with the primary address even when the file leaves it out.
    $obj.EmailAddresses = [string[]](Get-SimSmtpAddresses $Entry)
    $obj
}

function ConvertTo-ExoUser {
    param([string] $Kind, [System.Collections.IDictionary] $Entry)
    $name = Get-ExoName $Entry
    $shape = [ordered]@{
        Name                      = $name
        DisplayName               = [string](Get-SimValue $Entry 'DisplayName' $name)
        Identity                  = $name
        UserPrincipalName         = [string](Get-SimValue $Entry 'UserPrincipalName' (Get-SimValue $Entry 'PrimarySmtpAddress' ''))
        WindowsEmailAddress       = [string](Get-SimValue $Entry 'PrimarySmtpAddress' '')
        AuthenticationPolicy      = $null
        RecipientType             = $(if ($Kind -eq 'mailbox') { 'UserMailbox' } elseif ($Kind -eq 'mailUser') { 'MailUser' } else { 'User' })
        RecipientTypeDetails      = (Get-ExoRecipientType $Kind $Entry)
        ExternalDirectoryObjectId = (Get-SimObjectId $Entry)
    }
    $obj = New-ExoObject $Entry $shape @('Password', 'Members', 'EmailAddresses', 'PrimarySmtpAddress', 'Alias', 'HVEAccount', 'BillingPolicyId', 'SecurityEnabled')
    $obj
}

function ConvertTo-ExoConnector([System.Collections.IDictionary] $Entry) {
    $name = [string](Get-SimValue $Entry 'Name' '')
    $shape = [ordered]@{
        Name                         = $name
        Identity                     = $name
        Guid                         = (Get-SimStableGuid "connector:$name")
        Enabled                      = $true
        ConnectorType                = 'Partner'
        ConnectorSource              = 'AdminUI'
        Comment                      = ''
        SenderDomains                = @()
        SenderIPAddresses            = @()
        AssociatedAcceptedDomains    = @()
        RequireTls                   = $false
        RestrictDomainsToIPAddresses = $false
        RestrictDomainsToCertificate = $false
        CloudServicesMailEnabled     = $false
        TreatMessagesAsInternal      = $false
        TlsSenderCertificateName     = $null
    }
    New-ExoObject $Entry $shape
}

function Get-ExoAuthPolicyDn([string] $Name) {
    # The form the service gives; only the DN works in a -Filter on users.
    $cn = [regex]::Replace($Name, '([,\\#+<>;"=])', '\$1')
    "CN=$cn,CN=Auth Policies,CN=Configuration,CN=sim.onmicrosoft.com,CN=ConfigurationUnits,DC=SIMPR01A001,DC=PROD,DC=OUTLOOK,DC=COM"
}

function ConvertTo-ExoAuthPolicy([System.Collections.IDictionary] $Entry) {
    $name = [string](Get-SimValue $Entry 'Name' '')
    $shape = [ordered]@{ Name = $name; Identity = $name; DistinguishedName = (Get-ExoAuthPolicyDn $name); Guid = (Get-SimStableGuid "authpolicy:$name") }
    foreach ($p in $script:BasicAuthProtocols) { $shape["AllowBasicAuth$p"] = $false }
    New-ExoObject $Entry $shape
}

function Find-ExoByName([System.Collections.IList] $List, [string] $Identity) {
    foreach ($e in $List) {
        if ($e -isnot [System.Collections.IDictionary]) { continue }
        foreach ($k in @('Name', 'Identity', 'Guid')) {
            if ($e.Contains($k) -and [string]::Equals([string]$e[$k], $Identity, [StringComparison]::OrdinalIgnoreCase)) { return , $e }
        }
    }
    $null
}

function Test-ExoIpRange([string] $Text) {
    # An address or a CIDR range; Exchange Online takes IPv4 ranges from /24 to /32.
    $parts = $Text.Trim().Split('/')
    if ($parts.Count -gt 2) { return $false }
    $ip = $null
    if (-not [System.Net.IPAddress]::TryParse($parts[0], [ref]$ip)) { return $false }
    $v4 = $ip.AddressFamily -eq [System.Net.Sockets.AddressFamily]::InterNetwork
    if ($v4 -and $parts[0] -notmatch '^\d{1,3}(\.\d{1,3}){3}$') { return $false }
    if ($parts.Count -eq 2) {
        $prefix = 0
        if (-not [int]::TryParse($parts[1], [ref]$prefix)) { return $false }
        if ($v4 -and ($prefix -lt 24 -or $prefix -gt 32)) { return $false }
        if (-not $v4 -and ($prefix -lt 1 -or $prefix -gt 128)) { return $false }
    }
    $true
}

function Set-ExoConnectorSettings {
    param([System.Collections.IDictionary] $Entry, [System.Collections.IDictionary] $Bound)
    foreach ($k in @('ConnectorType', 'Comment', 'Enabled', 'RequireTls', 'RestrictDomainsToIPAddresses',
            'RestrictDomainsToCertificate', 'CloudServicesMailEnabled', 'TreatMessagesAsInternal', 'TlsSenderCertificateName')) {
        if ($Bound.ContainsKey($k)) { $Entry[$k] = $Bound[$k] }
    }
    foreach ($k in @('SenderDomains', 'SenderIPAddresses')) {
        if ($Bound.ContainsKey($k)) {
            $list = [System.Collections.ArrayList]::new()
            $given = $Bound[$k]
            if ($given -is [System.Collections.IDictionary]) {
                # Exchange's syntax for multivalued properties: @{Add=...; Remove=...}.
                foreach ($v in (Get-SimArray $Entry $k)) { [void]$list.Add([string]$v) }
                foreach ($key in $given.Keys) {
                    foreach ($v in @($given[$key])) {
                        if ([string]$key -eq 'Remove') { while ($list.Contains([string]$v)) { $list.Remove([string]$v) } }
                        elseif ([string]$key -eq 'Add') { if (-not $list.Contains([string]$v)) { [void]$list.Add([string]$v) } }
                        else { throw "'$key' isn't Add or Remove." }
                    }
                }
            }
            else {
                foreach ($v in @($given)) { if ($null -ne $v -and [string]$v -ne '') { [void]$list.Add([string]$v) } }
            }
            $Entry[$k] = $list
        }
    }
    foreach ($ipText in (Get-SimArray $Entry 'SenderIPAddresses')) {
        if (-not (Test-ExoIpRange $ipText)) { throw "'$ipText' isn't a valid IP address or range. Enter an IP address or a CIDR range from /24 to /32." }
    }
    if ([bool](Get-SimValue $Entry 'RestrictDomainsToIPAddresses' $false) -and (Get-SimArray $Entry 'SenderIPAddresses').Count -eq 0) {
        throw 'SenderIPAddresses must be specified when RestrictDomainsToIPAddresses is set to $true.'
    }
}

function Assert-ExoPassword([securestring] $Password) {
    $plain = ConvertFrom-SimSecureString $Password
    $kinds = 0
    foreach ($pattern in @('[A-Z]', '[a-z]', '[0-9]', '[^A-Za-z0-9]')) { if ($plain -cmatch $pattern) { $kinds++ } }
    if ($plain.Length -lt 8 -or $plain.Length -gt 256 -or $kinds -lt 3) {
        throw 'The specified password does not comply with password complexity requirements. Please provide a different password.'
    }
    $plain
}

function Find-ExoHveAccount([System.Collections.IDictionary] $Tenant, [string] $Identity) {
    $item = Find-SimDirectoryEntry $Tenant $Identity @('mailUser')
    if ($null -ne $item -and [bool](Get-SimValue $item.Entry 'HVEAccount' $false)) { return $item.Entry }
    $null
}

# ---------------------------------------------------------------- connection

function Connect-ExchangeOnline {
    [CmdletBinding()]
    param(
        [string] $UserPrincipalName,
        [switch] $ShowBanner = $true,
        [switch] $ShowProgress
    )
    # Older module versions have no -DisableWAM; the tenant file says which one this is.
    DynamicParam { if (Test-SimFeature 'exchange' 'disableWam') { New-SimSwitchParameters @('DisableWAM') } }
    process {
        $bound = $PSBoundParameters
        Invoke-SimCall -Cmdlet 'Connect-ExchangeOnline' -Parameters $bound -Body {
            param($tenant, $entry)
            $plan = Get-SimSignInPlan $tenant 'exchange' 'Connect-ExchangeOnline' $script:SignInDefaults
            $entry['attempt'] = $plan.Attempt
            $entry['outcome'] = $plan.Outcome
            if ($plan.Outcome -ne 'succeed') { throw (New-SimSignInError $plan) }
            $account = $plan.Account
            if (-not $account) { $account = $UserPrincipalName }
            if (-not $account) { $account = "admin@$([string](Get-SimValue $tenant 'organization.Name' 'contoso.onmicrosoft.com'))" }
            $entry['account'] = $account
            $script:Connection = [ordered]@{
                ConnectionId      = [guid]::NewGuid().ToString()
                UserPrincipalName = $account
                DisableWAM        = $bound.ContainsKey('DisableWAM') -and [bool]$bound['DisableWAM']
                Connected         = [datetime]::UtcNow
            }
            if ($ShowBanner) {
                Write-Host '----------------------------------------------------------------------------------------'
                Write-Host 'Simulated Exchange Online PowerShell (Tavolen test tenant). No Microsoft service is used.'
                Write-Host 'Pass -ShowBanner:$false to hide this message.'
                Write-Host '----------------------------------------------------------------------------------------'
            }
        }
    }
}

function Disconnect-ExchangeOnline {
    [CmdletBinding(SupportsShouldProcess = $true, ConfirmImpact = 'High')]
    param([string] $ConnectionId)
    $bound = $PSBoundParameters
    $confirmed = $PSCmdlet.ShouldProcess('All active Exchange Online connections', 'Disconnect')
    Invoke-SimCall -Cmdlet 'Disconnect-ExchangeOnline' -Parameters $bound -Body {
        param($tenant, $entry)
        $entry['wasConnected'] = $null -ne $script:Connection
        if (-not $confirmed) { $entry['outcome'] = 'declined'; return }
        $script:Connection = $null
    }
}

function Get-ConnectionInformation {
    [CmdletBinding()]
    param([string[]] $ConnectionId)
    $bound = $PSBoundParameters
    Invoke-SimCall -Cmdlet 'Get-ConnectionInformation' -Parameters $bound -Body {
        param($tenant, $entry)
        if ($null -eq $script:Connection) { return }
        $org = [string](Get-SimValue $tenant 'organization.Name' '')
        $shape = [ordered]@{
            ConnectionId                    = $script:Connection['ConnectionId']
            State                           = 'Connected'
            Id                              = 1
            Name                            = 'ExchangeOnline_1'
            UserPrincipalName               = $script:Connection['UserPrincipalName']
            ConnectionUri                   = 'https://outlook.office365.com'
            AzureAdAuthorizationEndpointUri = 'https://login.microsoftonline.com/organizations'
            TokenExpiryTimeUTC              = $script:Connection['Connected'].AddHours(1)
            CertificateAuthentication       = $false
            ModuleName                      = 'ExchangeOnlineManagement'
            ModulePrefix                    = ''
            Organization                    = $org
            DelegatedOrganization           = ''
            AppId                           = ''
            PageSize                        = 1000
            TenantID                        = (Get-SimStableGuid "tenant:$org")
            TokenStatus                     = 'Active'
            ConnectionUsedForInbuiltCmdlets = $true
            IsEopSession                    = $false
        }
        # The file may override any of these, e.g. an empty UserPrincipalName.
        New-ExoObject (Get-SimValue $tenant 'connection' ([ordered]@{})) $shape
    }
}

# ---------------------------------------------------------------- organisation and domains

function Get-OrganizationConfig {
    [CmdletBinding()]
    param()
    $bound = $PSBoundParameters
    Invoke-ExoCall 'Get-OrganizationConfig' $bound {
        param($tenant, $entry)
        $org = Get-SimValue $tenant 'organization' ([ordered]@{})
        $name = [string](Get-SimValue $org 'Name' '')
        $shape = [ordered]@{
            Name                        = $name
            DisplayName                 = $name
            Identity                    = $name
            Guid                        = (Get-SimStableGuid "org:$name")
            RejectDirectSend            = $false
            DefaultAuthenticationPolicy = $null
            IsDehydrated                = $false
        }
        New-ExoObject $org $shape
    }
}

function Get-AcceptedDomain {
    [CmdletBinding()]
    param([Parameter(Position = 0)][string] $Identity)
    $bound = $PSBoundParameters
    $cmdlet = $PSCmdlet
    Invoke-ExoCall 'Get-AcceptedDomain' $bound {
        param($tenant, $entry)
        $found = $false
        foreach ($d in (Get-SimList $tenant 'acceptedDomains')) {
            $domain = [string](Get-SimValue $d 'DomainName' '')
            $name = [string](Get-SimValue $d 'Name' $domain)
            if ($Identity -and $Identity -ne $domain -and $Identity -ne $name) { continue }
            $found = $true
            New-ExoObject $d ([ordered]@{
                    Name          = $name
                    DomainName    = $domain
                    Identity      = $name
                    Default       = $false
                    DomainType    = 'Authoritative'
                    InitialDomain = $false
                    Guid          = (Get-SimStableGuid "domain:$domain")
                })
        }
        if ($Identity -and -not $found) { Write-ExoNotFound $cmdlet $entry $Identity }
    }
}

# ---------------------------------------------------------------- recipients

function Get-Mailbox {
    [CmdletBinding()]
    param(
        [Parameter(Position = 0)][string] $Identity,
        [ValidateSet('UserMailbox', 'SharedMailbox', 'RoomMailbox', 'EquipmentMailbox', 'SchedulingMailbox')]
        [string[]] $RecipientTypeDetails,
        [object] $ResultSize = 1000
    )
    $bound = $PSBoundParameters
    $cmdlet = $PSCmdlet
    Invoke-ExoCall 'Get-Mailbox' $bound {
        param($tenant, $entry)
        if (-not $Identity -and (Use-SimCompiledDirectory $tenant 'mailboxes')) {
            return Select-ExoResultSize ([TavolenSim.SimDirectory]::Mailboxes($tenant, [string[]]$RecipientTypeDetails)) $ResultSize
        }
        $items = @(foreach ($item in (Get-SimDirectoryEntries $tenant @('mailbox') -Identity $Identity)) {
                $details = Get-ExoRecipientType $item.Kind $item.Entry
                if ($RecipientTypeDetails -and $RecipientTypeDetails -notcontains $details) { continue }
                if ($Identity -and -not (Test-SimEntryIdentity $item.Entry $Identity)) { continue }
                ConvertTo-ExoRecipient $item.Kind $item.Entry ([ordered]@{ UserPrincipalName = [string](Get-SimValue $item.Entry 'UserPrincipalName' '') })
            })
        if ($Identity -and $items.Count -eq 0) { Write-ExoNotFound $cmdlet $entry $Identity; return }
        Select-ExoResultSize $items $ResultSize
    }
}

function Get-MailUser {
    [CmdletBinding()]
    param(
        [Parameter(Position = 0)][string] $Identity,
        [object] $ResultSize = 1000
    )
    DynamicParam { if (Test-SimFeature 'exchange' 'hveAccount') { New-SimSwitchParameters @('HVEAccount') } }
    process {
        $bound = $PSBoundParameters
        $cmdlet = $PSCmdlet
        $hveOnly = $bound.ContainsKey('HVEAccount') -and [bool]$bound['HVEAccount']
        Invoke-ExoCall 'Get-MailUser' $bound {
            param($tenant, $entry)
            $items = @(foreach ($item in (Get-SimDirectoryEntries $tenant @('mailUser') -Identity $Identity)) {
                    $isHve = [bool](Get-SimValue $item.Entry 'HVEAccount' $false)
                    if ($hveOnly -and -not $isHve) { continue }
                    if ($Identity -and -not (Test-SimEntryIdentity $item.Entry $Identity)) { continue }
                    ConvertTo-ExoRecipient $item.Kind $item.Entry ([ordered]@{
                            UserPrincipalName    = [string](Get-SimValue $item.Entry 'UserPrincipalName' (Get-SimValue $item.Entry 'PrimarySmtpAddress' ''))
                            ExternalEmailAddress = $(if ($isHve) { $null } else { Get-SimValue $item.Entry 'ExternalEmailAddress' $null })
                            HVEAccount           = $isHve
                        })
                })
            if ($Identity -and $items.Count -eq 0) { Write-ExoNotFound $cmdlet $entry $Identity; return }
            Select-ExoResultSize $items $ResultSize
        }
    }
}

function New-MailUser {
    [CmdletBinding()]
    param(
        [Parameter(Mandatory = $true, Position = 0)][string] $Name,
        [string] $PrimarySmtpAddress,
        [securestring] $Password,
        [string] $DisplayName,
        [string] $Alias,
        [string] $ExternalEmailAddress,
        [string] $MicrosoftOnlineServicesID,
        [string] $FirstName,
        [string] $LastName
    )
    # Tenants without High Volume Email have an older New-MailUser without -HVEAccount.
    DynamicParam { if (Test-SimFeature 'exchange' 'hveAccount') { New-SimSwitchParameters @('HVEAccount') } }
    process {
        $bound = $PSBoundParameters
        $hve = $bound.ContainsKey('HVEAccount') -and [bool]$bound['HVEAccount']
        Invoke-ExoCall 'New-MailUser' $bound {
            param($tenant, $entry)
            if ($hve) {
                if (-not $PrimarySmtpAddress) { throw 'A High Volume Email account needs the PrimarySmtpAddress parameter.' }
                if ($null -eq $Password) { throw 'A High Volume Email account needs the Password parameter.' }
            }
            elseif (-not $ExternalEmailAddress) { throw 'The ExternalEmailAddress parameter is required for a mail user.' }
            if ($Name.Length -gt 64) { throw "The length of the property is too long. The maximum length is 64 and the length of the value provided is $($Name.Length)." }
            if ($DisplayName.Length -gt 256) { throw "The length of the property is too long. The maximum length is 256 and the length of the value provided is $($DisplayName.Length)." }
            $address = $PrimarySmtpAddress
            if (-not $address) {
                $default = @((Get-SimArray $tenant 'acceptedDomains') | Where-Object { [bool](Get-SimValue $_ 'Default' $false) })
                $domainName = 'contoso.com'
                if ($default.Count -gt 0) { $domainName = [string]$default[0]['DomainName'] }
                $address = "$(if ($Alias) { $Alias } else { $Name -replace '[^A-Za-z0-9._-]', '' })@$domainName"
            }
            if ($address -notmatch '^[^@\s]+@([^@\s]+\.[^@\s]+)$') { throw "'$address' isn't a valid SMTP address." }
            $domain = $Matches[1]
            $accepted = @((Get-SimArray $tenant 'acceptedDomains') | Where-Object { [string](Get-SimValue $_ 'DomainName' '') -eq $domain })
            if ($accepted.Count -eq 0) { throw "The domain '$domain' of the address '$address' isn't an accepted domain of your organization." }
            $user = Find-SimDirectoryEntry $tenant $address @('mailbox', 'mailUser', 'group')
            if ($null -ne $user) {
                throw "The proxy address `"SMTP:$address`" is already being used by the proxy addresses or LegacyExchangeDN of `"$(Get-ExoName $user.Entry)`". Please choose another proxy address."
            }
            foreach ($item in (Get-SimDirectoryEntries $tenant @('mailbox', 'mailUser', 'group'))) {
                if ((Get-ExoName $item.Entry) -eq $Name) { throw "The name '$Name' is already being used. Please try another name." }
            }
            $plain = $null
            if ($null -ne $Password) { $plain = Assert-ExoPassword $Password }
            $aliasBase = $Alias
            if (-not $aliasBase) { $aliasBase = (Get-SimLocalPart $address) -replace '[^A-Za-z0-9!#$%&''*+/=?^_`{|}~.-]', '' }
            $newAlias = $aliasBase
            $n = 1
            while ($null -ne (Find-SimDirectoryEntry $tenant $newAlias @('mailbox', 'mailUser', 'group'))) { $n++; $newAlias = "$aliasBase$n" }
            $objectId = [guid]::NewGuid().ToString()
            $upn = $address
            if ($MicrosoftOnlineServicesID) { $upn = $MicrosoftOnlineServicesID }
            $new = [ordered]@{
                Name                      = $Name
                Alias                     = $newAlias
                DisplayName               = $(if ($DisplayName) { $DisplayName } else { $Name })
                UserPrincipalName         = $upn
                PrimarySmtpAddress        = $address
                EmailAddresses            = [System.Collections.ArrayList]@("SMTP:$address")
                ExternalDirectoryObjectId = $objectId
                HVEAccount                = $hve
                AuthenticationPolicy      = $null
                WhenCreated               = [datetime]::UtcNow
                Password                  = $plain
            }
            if (-not $hve) { $new['ExternalEmailAddress'] = $ExternalEmailAddress }
            [void](Get-SimList $tenant 'mailUsers').Add($new)
            ConvertTo-ExoRecipient 'mailUser' $new ([ordered]@{ UserPrincipalName = $upn; HVEAccount = $hve })
        }
    }
}

function Set-MailUser {
    [CmdletBinding()]
    param(
        [Parameter(Mandatory = $true, Position = 0)][string] $Identity,
        [securestring] $Password,
        [string] $DisplayName
    )
    $bound = $PSBoundParameters
    $cmdlet = $PSCmdlet
    Invoke-ExoCall 'Set-MailUser' $bound {
        param($tenant, $entry)
        $item = Find-SimDirectoryEntry $tenant $Identity @('mailUser')
        if ($null -eq $item) { Write-ExoNotFound $cmdlet $entry $Identity; return }
        if ($bound.ContainsKey('Password')) {
            $item.Entry['Password'] = Assert-ExoPassword $Password
            $item.Entry['PasswordLastSet'] = [datetime]::UtcNow
        }
        if ($bound.ContainsKey('DisplayName')) { $item.Entry['DisplayName'] = $DisplayName }
    }
}

function Remove-MailUser {
    [CmdletBinding(SupportsShouldProcess = $true, ConfirmImpact = 'High')]
    param([Parameter(Mandatory = $true, Position = 0)][string] $Identity)
    $bound = $PSBoundParameters
    $cmdlet = $PSCmdlet
    $confirmed = $PSCmdlet.ShouldProcess($Identity, 'Remove mail user')
    Invoke-ExoCall 'Remove-MailUser' $bound {
        param($tenant, $entry)
        $item = Find-SimDirectoryEntry $tenant $Identity @('mailUser')
        if ($null -eq $item) { Write-ExoNotFound $cmdlet $entry $Identity; return }
        if (-not $confirmed) { $entry['outcome'] = 'declined'; return }
        $list = Get-SimList $tenant 'mailUsers'
        for ($i = 0; $i -lt $list.Count; $i++) {
            if ([object]::ReferenceEquals($list[$i], $item.Entry)) { $list.RemoveAt($i); break }
        }
    }
}

function Get-Recipient {
    [CmdletBinding()]
    param(
        [Parameter(Position = 0)][string] $Identity,
        [string[]] $RecipientTypeDetails,
        [object] $ResultSize = 1000
    )
    $bound = $PSBoundParameters
    $cmdlet = $PSCmdlet
    Invoke-ExoCall 'Get-Recipient' $bound {
        param($tenant, $entry)
        $items = @(foreach ($item in (Get-SimDirectoryEntries $tenant @('mailbox', 'mailUser', 'group') -Identity $Identity)) {
                if ($item.Kind -eq 'group' -and -not (Get-SimValue $item.Entry 'PrimarySmtpAddress' '')) { continue }
                if ($RecipientTypeDetails -and $RecipientTypeDetails -notcontains (Get-ExoRecipientType $item.Kind $item.Entry)) { continue }
                if ($Identity -and -not (Test-SimEntryIdentity $item.Entry $Identity)) { continue }
                ConvertTo-ExoRecipient $item.Kind $item.Entry
            })
        if ($Identity -and $items.Count -eq 0) { Write-ExoNotFound $cmdlet $entry $Identity; return }
        Select-ExoResultSize $items $ResultSize
    }
}

function Get-User {
    [CmdletBinding()]
    param(
        [Parameter(Position = 0)][string] $Identity,
        [string] $Filter,
        [object] $ResultSize = 1000
    )
    $bound = $PSBoundParameters
    $cmdlet = $PSCmdlet
    Invoke-ExoCall 'Get-User' $bound {
        param($tenant, $entry)
        # One OPATH filter is understood, the documented one for the users of an
        # authentication policy: its value is the policy's DN, and a friendly
        # name matches nobody, as in the service.
        $policyDn = $null
        if ($bound.ContainsKey('Filter')) {
            if ($Filter -notmatch "^\s*AuthenticationPolicy\s+-eq\s+'((?:[^']|'')*)'\s*$") {
                throw "The simulated Get-User understands only -Filter `"AuthenticationPolicy -eq '<DN>'`", not '$Filter'."
            }
            $policyDn = $Matches[1].Replace("''", "'")
        }
        $items = @(foreach ($item in (Get-SimDirectoryEntries $tenant @('mailbox', 'mailUser', 'user') -Identity $Identity)) {
                if ($Identity -and -not (Test-SimEntryIdentity $item.Entry $Identity)) { continue }
                if ($null -ne $policyDn) {
                    $assigned = [string](Get-SimValue $item.Entry 'AuthenticationPolicy' '')
                    if ($assigned -eq '' -or -not [string]::Equals((Get-ExoAuthPolicyDn $assigned), $policyDn, [StringComparison]::OrdinalIgnoreCase)) { continue }
                }
                ConvertTo-ExoUser $item.Kind $item.Entry
            })
        if ($Identity -and $items.Count -eq 0) { Write-ExoNotFound $cmdlet $entry $Identity; return }
        Select-ExoResultSize $items $ResultSize
    }
}

function Set-User {
    [CmdletBinding()]
    param(
        [Parameter(Mandatory = $true, Position = 0)][string] $Identity,
        [AllowNull()][AllowEmptyString()][string] $AuthenticationPolicy,
        [datetime] $STSRefreshTokensValidFrom,
        [string] $DisplayName
    )
    $bound = $PSBoundParameters
    $cmdlet = $PSCmdlet
    Invoke-ExoCall 'Set-User' $bound {
        param($tenant, $entry)
        $item = Find-SimDirectoryEntry $tenant $Identity @('mailbox', 'mailUser', 'user')
        if ($null -eq $item) { Write-ExoNotFound $cmdlet $entry $Identity; return }
        if ($bound.ContainsKey('AuthenticationPolicy')) {
            $policyName = $null
            if ($AuthenticationPolicy) {
                $policy = Find-ExoByName (Get-SimList $tenant 'authenticationPolicies') $AuthenticationPolicy
                if ($null -eq $policy) {
                    throw "Couldn't find object `"$AuthenticationPolicy`". Please make sure that it was spelled correctly or specify a different object."
                }
                $policyName = [string]$policy['Name']
            }
            $item.Entry['AuthenticationPolicy'] = $policyName
        }
        if ($bound.ContainsKey('STSRefreshTokensValidFrom')) {
            $item.Entry['STSRefreshTokensValidFrom'] = $STSRefreshTokensValidFrom.ToUniversalTime().ToString('o')
        }
        if ($bound.ContainsKey('DisplayName')) { $item.Entry['DisplayName'] = $DisplayName }
    }
}

# ---------------------------------------------------------------- inbound connectors

function Get-InboundConnector {
    [CmdletBinding()]
    param([Parameter(Position = 0)][string] $Identity)
    $bound = $PSBoundParameters
    $cmdlet = $PSCmdlet
    Invoke-ExoCall 'Get-InboundConnector' $bound {
        param($tenant, $entry)
        $list = Get-SimList $tenant 'inboundConnectors'
        if ($Identity) {
            $c = Find-ExoByName $list $Identity
            if ($null -eq $c) { Write-ExoNotFound $cmdlet $entry $Identity; return }
            return ConvertTo-ExoConnector $c
        }
        foreach ($c in $list) { ConvertTo-ExoConnector $c }
    }
}

function New-InboundConnector {
    [CmdletBinding()]
    param(
        [Parameter(Mandatory = $true, Position = 0)][string] $Name,
        [Parameter(Mandatory = $true)][string[]] $SenderDomains,
        [ValidateSet('OnPremises', 'Partner')][string] $ConnectorType = 'Partner',
        [string[]] $SenderIPAddresses,
        [bool] $RestrictDomainsToIPAddresses,
        [bool] $RestrictDomainsToCertificate,
        [bool] $RequireTls,
        [bool] $Enabled = $true,
        [bool] $CloudServicesMailEnabled,
        [bool] $TreatMessagesAsInternal,
        [string] $TlsSenderCertificateName,
        [string] $Comment
    )
    $bound = $PSBoundParameters
    Invoke-ExoCall 'New-InboundConnector' $bound {
        param($tenant, $entry)
        $list = Get-SimList $tenant 'inboundConnectors'
        if ($null -ne (Find-ExoByName $list $Name)) { throw "An inbound connector named '$Name' already exists. Choose another name." }
        $new = [ordered]@{
            Name = $Name; ConnectorType = $ConnectorType; Enabled = $Enabled; Comment = ''
            RequireTls = $false; RestrictDomainsToIPAddresses = $false; SenderDomains = $null; SenderIPAddresses = $null
            WhenCreated = [datetime]::UtcNow
        }
        Set-ExoConnectorSettings $new $bound
        [void]$list.Add($new)
        ConvertTo-ExoConnector $new
    }
}

function Set-InboundConnector {
    [CmdletBinding()]
    param(
        [Parameter(Mandatory = $true, Position = 0)][string] $Identity,
        [string] $Name,
        [string[]] $SenderDomains,
        [ValidateSet('OnPremises', 'Partner')][string] $ConnectorType,
        [object] $SenderIPAddresses,
        [bool] $RestrictDomainsToIPAddresses,
        [bool] $RestrictDomainsToCertificate,
        [bool] $RequireTls,
        [bool] $Enabled,
        [bool] $CloudServicesMailEnabled,
        [bool] $TreatMessagesAsInternal,
        [string] $TlsSenderCertificateName,
        [string] $Comment
    )
    $bound = $PSBoundParameters
    $cmdlet = $PSCmdlet
    Invoke-ExoCall 'Set-InboundConnector' $bound {
        param($tenant, $entry)
        $list = Get-SimList $tenant 'inboundConnectors'
        $c = Find-ExoByName $list $Identity
        if ($null -eq $c) { Write-ExoNotFound $cmdlet $entry $Identity; return }
        # Validate on a copy so a refused change leaves the connector as it was.
        $changed = Copy-SimValue $c
        if ($bound.ContainsKey('Name')) {
            $other = Find-ExoByName $list $Name
            if ($null -ne $other -and -not [object]::ReferenceEquals($other, $c)) { throw "An inbound connector named '$Name' already exists. Choose another name." }
            $changed['Name'] = $Name
            if ($changed.Contains('Identity')) { $changed['Identity'] = $Name }
        }
        Set-ExoConnectorSettings $changed $bound
        $changed['WhenChanged'] = [datetime]::UtcNow
        $list[$list.IndexOf($c)] = $changed
    }
}

function Remove-InboundConnector {
    [CmdletBinding(SupportsShouldProcess = $true, ConfirmImpact = 'High')]
    param([Parameter(Mandatory = $true, Position = 0)][string] $Identity)
    $bound = $PSBoundParameters
    $cmdlet = $PSCmdlet
    $confirmed = $PSCmdlet.ShouldProcess($Identity, 'Remove inbound connector')
    Invoke-ExoCall 'Remove-InboundConnector' $bound {
        param($tenant, $entry)
        $list = Get-SimList $tenant 'inboundConnectors'
        $c = Find-ExoByName $list $Identity
        if ($null -eq $c) { Write-ExoNotFound $cmdlet $entry $Identity; return }
        if (-not $confirmed) { $entry['outcome'] = 'declined'; return }
        $list.RemoveAt($list.IndexOf($c))
    }
}

# ---------------------------------------------------------------- authentication and billing policies

function Remove-AuthenticationPolicy {
    [CmdletBinding(SupportsShouldProcess = $true, ConfirmImpact = 'High')]
    param([Parameter(Mandatory = $true, Position = 0)][string] $Identity)
    $bound = $PSBoundParameters
    $cmdlet = $PSCmdlet
    $confirmed = $PSCmdlet.ShouldProcess($Identity, 'Remove authentication policy')
    Invoke-ExoCall 'Remove-AuthenticationPolicy' $bound {
        param($tenant, $entry)
        $list = Get-SimList $tenant 'authenticationPolicies'
        $p = Find-ExoByName $list $Identity
        if ($null -eq $p) { Write-ExoNotFound $cmdlet $entry $Identity; return }
        # The sim refuses to remove a policy that is still assigned, so an
        # undo in the wrong order shows.
        $name = [string]$p['Name']
        foreach ($item in (Get-SimDirectoryEntries $tenant @('mailbox', 'mailUser', 'user'))) {
            if ([string](Get-SimValue $item.Entry 'AuthenticationPolicy' '') -eq $name) {
                throw "The authentication policy '$name' is assigned to '$(Get-ExoName $item.Entry)'. Assign another policy first."
            }
        }
        if (-not $confirmed) { $entry['outcome'] = 'declined'; return }
        $list.RemoveAt($list.IndexOf($p))
    }
}


function Get-AuthenticationPolicy {
    [CmdletBinding()]
    param([Parameter(Position = 0)][string] $Identity)
    $bound = $PSBoundParameters
    $cmdlet = $PSCmdlet
    Invoke-ExoCall 'Get-AuthenticationPolicy' $bound {
        param($tenant, $entry)
        $list = Get-SimList $tenant 'authenticationPolicies'
        if ($Identity) {
            $p = Find-ExoByName $list $Identity
            if ($null -eq $p) { Write-ExoNotFound $cmdlet $entry $Identity; return }
            return ConvertTo-ExoAuthPolicy $p
        }
        foreach ($p in $list) { ConvertTo-ExoAuthPolicy $p }
    }
}

function New-AuthenticationPolicy {
    [CmdletBinding()]
    param(
        [Parameter(Mandatory = $true, Position = 0)][string] $Name,
        [switch] $AllowBasicAuthSmtp,
        [switch] $AllowBasicAuthPop,
        [switch] $AllowBasicAuthImap,
        [switch] $AllowBasicAuthActiveSync,
        [switch] $AllowBasicAuthAutodiscover,
        [switch] $AllowBasicAuthWebServices,
        [switch] $AllowBasicAuthPowershell
    )
    $bound = $PSBoundParameters
    Invoke-ExoCall 'New-AuthenticationPolicy' $bound {
        param($tenant, $entry)
        $list = Get-SimList $tenant 'authenticationPolicies'
        if ($null -ne (Find-ExoByName $list $Name)) { throw "The authentication policy '$Name' already exists." }
        $new = [ordered]@{ Name = $Name }
        foreach ($p in $script:BasicAuthProtocols) {
            $key = "AllowBasicAuth$p"
            $new[$key] = $bound.ContainsKey($key) -and [bool]$bound[$key]
        }
        [void]$list.Add($new)
        ConvertTo-ExoAuthPolicy $new
    }
}

function Get-BillingPolicy {
    [CmdletBinding()]
    param([string] $ResourceType)
    $bound = $PSBoundParameters
    Invoke-ExoCall 'Get-BillingPolicy' $bound {
        param($tenant, $entry)
        foreach ($p in (Get-SimList $tenant 'billingPolicies')) {
            # A policy without a ResourceType in the file counts as one for HVE.
            if ($ResourceType -and [string](Get-SimValue $p 'ResourceType' 'HVE') -ne $ResourceType) { continue }
            New-ExoObject $p ([ordered]@{})
        }
    }
}

function Find-ExoBillingPolicy([System.Collections.IDictionary] $Tenant, [string] $Id) {
    foreach ($p in (Get-SimList $Tenant 'billingPolicies')) {
        foreach ($k in @('PolicyId', 'BillingPolicyId', 'Id', 'Identity')) {
            if ($p.Contains($k) -and [string]$p[$k] -and [string]$p[$k] -eq $Id) { return , $p }
        }
    }
    $null
}

function Get-HVEAccountBillingPolicy {
    [CmdletBinding()]
    param([Parameter(Mandatory = $true, Position = 0)][string] $Identity)
    $bound = $PSBoundParameters
    Invoke-ExoCall 'Get-HVEAccountBillingPolicy' $bound {
        param($tenant, $entry)
        $account = Find-ExoHveAccount $tenant $Identity
        if ($null -eq $account) { throw "The High Volume Email account '$Identity' couldn't be found." }
        $id = [string](Get-SimValue $account 'BillingPolicyId' '')
        # The status of the linked policy as the tenant file gives it
        # (BillingPolicyStatus, default valid); a link to a policy that is
        # gone is BillingPolicyNotFound.
        $status = 'NoProperBillingPolicyStored'
        if ($id -ne '') {
            $status = 'BillingPolicyNotFound'
            $policy = Find-ExoBillingPolicy $tenant $id
            if ($null -ne $policy) { $status = [string](Get-SimValue $policy 'BillingPolicyStatus' 'BillingPolicyValid') }
        }
        $answer = [ordered]@{ Identity = [string]$account['PrimarySmtpAddress']; BillingPolicyId = $id }
        # Older module versions give no status at all.
        if (Test-SimFeature 'exchange' 'billingStatus') { $answer['BillingPolicyStatus'] = $status }
        [pscustomobject]$answer
    }
}

function Set-HVEAccountBillingPolicy {
    [CmdletBinding()]
    param(
        [Parameter(Mandatory = $true, Position = 0)][string] $Identity,
        [Parameter(Mandatory = $true)][AllowEmptyString()][string] $BillingPolicyId
    )
    $bound = $PSBoundParameters
    Invoke-ExoCall 'Set-HVEAccountBillingPolicy' $bound {
        param($tenant, $entry)
        $account = Find-ExoHveAccount $tenant $Identity
        if ($null -eq $account) { throw "The High Volume Email account '$Identity' couldn't be found." }
        # An empty id removes the mapping, as the service documents.
        if ($BillingPolicyId -eq '') { $account.Remove('BillingPolicyId'); return }
        $found = Find-ExoBillingPolicy $tenant $BillingPolicyId
        if ($null -eq $found) { throw "The billing policy '$BillingPolicyId' couldn't be found." }
        $account['BillingPolicyId'] = $BillingPolicyId
    }
}

Export-ModuleMember -Function @(
    'Connect-ExchangeOnline', 'Disconnect-ExchangeOnline', 'Get-ConnectionInformation',
    'Get-OrganizationConfig', 'Get-AcceptedDomain', 'Get-Mailbox',
    'Get-InboundConnector', 'New-InboundConnector', 'Set-InboundConnector', 'Remove-InboundConnector',
    'Get-MailUser', 'New-MailUser', 'Set-MailUser', 'Remove-MailUser', 'Get-Recipient', 'Get-User', 'Set-User',
    'Get-AuthenticationPolicy', 'New-AuthenticationPolicy', 'Remove-AuthenticationPolicy',
    'Get-BillingPolicy', 'Get-HVEAccountBillingPolicy', 'Set-HVEAccountBillingPolicy'
)
