<#
    Tavolen host script.

    Runs hidden for the whole run of the wizard, so the administrator signs
    in only once. The program sends one JSON request per line on standard
    input: {"id":N,"cmd":"...","args":{...}}. The script answers on standard
    output with lines that start with "LOG|" (progress text shown to the
    user) or "RESULT|" (the reply: {"id":N,"ok":true|false,"data":...,"error":"..."}).
    When standard input closes, the script disconnects from Exchange Online
    and Microsoft Graph and stops.

    Runs unchanged on Windows PowerShell 5.1 and PowerShell 7.
#>

# ---------------------------------------------------------------- prologue

$ErrorActionPreference = 'Stop'
$ProgressPreference = 'SilentlyContinue'
$WarningPreference = 'SilentlyContinue'

try { [Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false } catch { }
try { [Console]::InputEncoding = New-Object System.Text.UTF8Encoding $false } catch { }

# Windows PowerShell 5.1 gives System.Array an extended Count property, and
# ConvertTo-Json then writes an array that came through the pipeline as
# {"value":[...],"Count":N}. Without that type data every reply holds plain
# arrays, as PowerShell 7 writes them. Absent type data is no error.
if ($null -ne (Get-TypeData -TypeName System.Array)) {
    try { Remove-TypeData -TypeName System.Array -ErrorAction Stop } catch { }
}

# ---------------------------------------------------------------- state

$script:connected = $false
$script:graphConnected = $false
$script:orgName = ''
$script:notes = New-Object System.Collections.Generic.List[string]
$script:changes = New-Object System.Collections.Generic.List[string]
# Set while plan runs configure's own code: every write is left out, every
# read and every line stays, so the preview cannot drift from the real thing.
$script:planOnly = $false
# What configure replaced, for the report's undo guide: one entry per kind
# of change, filled as each change is made.
$script:before = [ordered]@{}
# What only the preview says, ahead of configure's own notes.
$script:planNotes = New-Object System.Collections.Generic.List[string]
# The billing status read after this run's link; $null when none was read.
$script:billingStatus = $null
# The administrator's own DisableLoginByWAM, put back at sign-out:
# Set-MgGraphOption keeps it for every later session of theirs.
$script:wamOptionKnown = $false
$script:wamOptionBefore = $false
$script:wamOptionChanged = $false
$MaxRecipientName = 64
$RelayConnectorName = 'Quendra relay (TAVO)'
$RelayConnectorComment = 'Created by Tavolen (TAVO) so scanners can send mail.'

# Exchange Online names the scanner settings and the SPF advice rest on.
$ExoSpfInclude = 'include:spf.protection.outlook.com'
$ExoMxSuffix = '.mail.protection.outlook.com'
$ExoMxSuffixNew = '.mx.microsoft'
# Each tenant's hybrid mail-routing domain; never a sender domain.
$MailRoutingSuffix = '.mail.onmicrosoft.com'

# The scanner sends to the MX host on port 25 without signing in.
$Port25Encryption = 'Off (STARTTLS only with TLS 1.2 or 1.3)'

# High Volume Email: its SMTP host (the older smtp-hve.office365.com is being
# retired) and the policy that allows SMTP sign-in for its accounts alone.
$HveSmtpHost = 'smtp.hve.mx.microsoft'
$HveAuthPolicyName = 'Quendra HVE (TAVO)'

# Microsoft Graph for Conditional Access: the delegated permissions asked
# for, the v1.0 base address, and Exchange Online's application id.
$GraphScopes = @('User.Read.All', 'GroupMember.Read.All', 'Policy.Read.All', 'Policy.ReadWrite.ConditionalAccess', 'Policy.ReadWrite.SecurityDefaults')
$GraphBase = 'https://graph.microsoft.com/v1.0'
$ExoAppId = '00000002-0000-0ff1-ce00-000000000000'

# Straight to the process's output stream: nothing is formatted, wrapped or
# held back, and log text never mixes with a function's return value. A UTF-8
# writer of our own, because Windows PowerShell 5.1 writes redirected output
# in the console's code page and, without a console, cannot be told otherwise.
# No byte-order mark: the program reads prefixes at the very start of a line.
$script:stdout = New-Object System.IO.StreamWriter -ArgumentList @(
    [Console]::OpenStandardOutput(),
    (New-Object System.Text.UTF8Encoding -ArgumentList $false))

# ---------------------------------------------------------------- output

# Tenant text and error messages may hold line breaks; every piece becomes a
# progress line of its own, so none of them can start another kind of line.
function Write-Log {
    param([string]$Message)
    $pieces = @(([string]$Message) -split '\r\n|\r|\n' | Where-Object { $_.Length -gt 0 })
    if ($pieces.Count -eq 0) { $pieces = @('') }
    foreach ($piece in $pieces) {
        $script:stdout.WriteLine('LOG|' + $piece)
    }
    $script:stdout.Flush()
}

function Send-Reply {
    param($Id, [bool]$Ok, $Data, [string]$ErrorText)
    $reply = [ordered]@{
        id    = $Id
        ok    = $Ok
        data  = $Data
        error = $ErrorText
    }
    $json = ConvertTo-Json -InputObject $reply -Compress -Depth 8
    $script:stdout.WriteLine('RESULT|' + $json)
    $script:stdout.Flush()
}

# ---------------------------------------------------------------- helpers

# Reads an argument by name without regard to letter case; absent is $null.
function Get-Arg {
    param($Arguments, [string]$Name)
    if ($null -eq $Arguments) { return $null }
    foreach ($p in $Arguments.PSObject.Properties) {
        if ([string]::Equals($p.Name, $Name, [StringComparison]::OrdinalIgnoreCase)) {
            return $p.Value
        }
    }
    return $null
}

function Get-ArgText {
    param($Arguments, [string]$Name)
    $v = Get-Arg $Arguments $Name
    if ($null -eq $v) { return '' }
    return [string]$v
}

# A flag as the services give it: a real boolean, or its text.
function Test-True {
    param($Value)
    if ($Value -is [bool]) { return $Value }
    return [string]::Equals([string]$Value, 'True', [StringComparison]::OrdinalIgnoreCase)
}

# Ordinal and blind to letter case, so the order is the same on every
# system and in every culture.
function Get-SortedText {
    param([string[]]$Texts)
    $sorted = [string[]]@($Texts)
    [Array]::Sort($sorted, [StringComparer]::OrdinalIgnoreCase)
    return , $sorted
}

# The sign-in ended because the administrator cancelled it or closed its
# window (MSAL's authentication_canceled, or an access_denied answer).
# By error code only: a time-out also says "A task was canceled.", and
# that window deserves a second try.
function Test-SignInCancelled {
    param($ErrorRecord)
    $e = $ErrorRecord.Exception
    while ($null -ne $e) {
        $code = ''
        if ($null -ne $e.PSObject.Properties['ErrorCode']) { $code = [string]$e.ErrorCode }
        if ($code -eq 'authentication_canceled' -or $code -eq 'access_denied') { return $true }
        $e = $e.InnerException
    }
    return $false
}

function Test-CommandParameter {
    param([string]$Command, [string]$Parameter)
    return (Get-Command -Name $Command).Parameters.ContainsKey($Parameter)
}

# Installs a module for the current user on first use, then imports it.
function Import-RequiredModule {
    param([string]$Name, [string]$InstallMessage)
    # Loaded while the window waited: nothing left to do.
    if (Get-Module -Name $Name) { return }
    if (-not (Get-Module -ListAvailable -Name $Name)) {
        Write-Log $InstallMessage
        # Older Windows PowerShell offers only TLS 1.0, which the gallery refuses.
        [Net.ServicePointManager]::SecurityProtocol = [Net.ServicePointManager]::SecurityProtocol -bor [Net.SecurityProtocolType]::Tls12
        if ($Name -eq 'ExchangeOnlineManagement') {
            $nuget = Get-PackageProvider -Name NuGet -ListAvailable -ErrorAction SilentlyContinue
            if (-not $nuget) {
                Install-PackageProvider -Name NuGet -MinimumVersion 2.8.5.201 -Scope CurrentUser -Force | Out-Null
            }
        }
        Install-Module -Name $Name -Scope CurrentUser -Force -AllowClobber | Out-Null
    }
    Import-Module -Name $Name | Out-Null
}

# ---------------------------------------------------------------- DNS and addresses

# Turns the quoted strings of one dig or nslookup TXT line into texts.
# Both print a byte outside printable ASCII as \DDD (decimal) and escape
# quotes and backslashes.
function ConvertFrom-DnsQuotedText {
    param([string]$Line)
    $strings = New-Object System.Collections.Generic.List[string]
    foreach ($m in [regex]::Matches($Line, '"((?:[^"\\]|\\.)*)"')) {
        $raw = [regex]::Replace($m.Groups[1].Value, '\\(\d{3}|.)', {
                param($e)
                $code = $e.Groups[1].Value
                if ($code.Length -eq 3 -and $code -match '^\d{3}$') { return [string][char][int]$code }
                return $code
            })
        # Bytes came out one character each; read them again as UTF-8.
        $bytes = [System.Text.Encoding]::GetEncoding(28591).GetBytes($raw)
        $strings.Add([System.Text.Encoding]::UTF8.GetString($bytes))
    }
    return , $strings.ToArray()
}

# Answers MX or TXT questions from DNS alone: MX answers as Preference and
# Host, TXT answers as their Strings. Resolve-DnsName exists only on Windows;
# elsewhere dig, or else nslookup, asks the same. Any failure is no answer.
function Resolve-DnsRecord {
    param([string]$Name, [ValidateSet('MX', 'TXT')][string]$Type)
    $answers = New-Object System.Collections.Generic.List[object]
    try {
        if (Get-Command -Name Resolve-DnsName -ErrorAction SilentlyContinue) {
            foreach ($r in @(Resolve-DnsName -Name $Name -Type $Type -DnsOnly)) {
                if ([string]$r.Type -ne $Type) { continue }
                if ($Type -eq 'MX') {
                    $answers.Add([pscustomobject]@{ Preference = [int]$r.Preference; Host = [string]$r.NameExchange })
                }
                else {
                    $answers.Add([pscustomobject]@{ Strings = [string[]]@($r.Strings) })
                }
            }
            return , $answers.ToArray()
        }

        # A name that looks like an option or holds blanks is no DNS name;
        # it must never reach a command line as anything but the query.
        if ($Name -notmatch '^[^-+\s][^\s]*$') { return , $answers.ToArray() }
        # Native tools write failures on standard error; that is no answer,
        # not a terminating error.
        $ErrorActionPreference = 'Continue'
        $dig = Get-Command -Name dig -CommandType Application -ErrorAction SilentlyContinue | Select-Object -First 1
        $nslookup = Get-Command -Name nslookup -CommandType Application -ErrorAction SilentlyContinue | Select-Object -First 1
        if ($dig) {
            $lines = @(& $dig.Path '+short' '+time=3' '+tries=2' '-t' $Type '-q' $Name 2>$null)
            if ($LASTEXITCODE -ne 0) { return , $answers.ToArray() }
            foreach ($line in $lines) {
                $text = [string]$line
                if ($Type -eq 'MX') {
                    if ($text -match '^\s*(\d+)\s+(\S+)\s*$') {
                        $answers.Add([pscustomobject]@{ Preference = [int]$Matches[1]; Host = $Matches[2] })
                    }
                }
                elseif ($text.TrimStart().StartsWith('"', [StringComparison]::Ordinal)) {
                    $answers.Add([pscustomobject]@{ Strings = (ConvertFrom-DnsQuotedText $text) })
                }
            }
        }
        elseif ($nslookup) {
            $lines = @(& $nslookup.Path ('-type=' + $Type) $Name 2>$null)
            foreach ($line in $lines) {
                $text = [string]$line
                if ($Type -eq 'MX') {
                    if ($text -match 'MX preference = (\d+), mail exchanger = (\S+)' -or
                        $text -match 'mail exchanger = (\d+) (\S+)') {
                        $answers.Add([pscustomobject]@{ Preference = [int]$Matches[1]; Host = $Matches[2] })
                    }
                }
                elseif ($text -match 'text = (".*)$') {
                    $answers.Add([pscustomobject]@{ Strings = (ConvertFrom-DnsQuotedText $Matches[1]) })
                }
            }
        }
    }
    catch {
        $answers.Clear()
    }
    return , $answers.ToArray()
}

function Get-ExoMxHost {
    param([string]$Domain)
    $best = $null
    foreach ($r in (Resolve-DnsRecord -Name $Domain -Type MX)) {
        # Strictly lower, so of equal preferences the first answer wins.
        if ($null -eq $best -or $r.Preference -lt $best.Preference) { $best = $r }
    }
    if ($null -ne $best -and ([string]$best.Host).TrimEnd('.') -ne '') {
        $mx = ([string]$best.Host).TrimEnd('.')
        if ($mx.EndsWith($ExoMxSuffix, [StringComparison]::OrdinalIgnoreCase) -or
            $mx.EndsWith($ExoMxSuffixNew, [StringComparison]::OrdinalIgnoreCase)) {
            Write-Log "Mail server for $Domain found: $mx"
            return $mx
        }
        $script:notes.Add("The MX record of $Domain points to $mx, not to Exchange Online. The server shown is the Exchange Online address for your domain; check this with your mail provider.")
    }
    else {
        $script:notes.Add("No MX record found for $Domain. The server shown is the usual Exchange Online address; verify it in the Microsoft 365 admin center under Settings > Domains.")
    }
    return $Domain.Replace('.', '-') + $ExoMxSuffix
}

function Get-SpfRecord {
    param([string]$Domain)
    foreach ($r in (Resolve-DnsRecord -Name $Domain -Type TXT)) {
        $text = -join @($r.Strings)
        # "v=spf1" must stand alone as the version term; "v=spf10" is no SPF.
        if ($text -match '^v=spf1(\s|$)') { return $text }
    }
    return $null
}

function New-SpfValue {
    param([string]$Current, [string]$Ip)
    $ipTerm = 'ip4:' + $Ip
    if ([string]::IsNullOrEmpty($Current)) {
        return (@('v=spf1', $ipTerm, $ExoSpfInclude, '-all') -join ' ')
    }
    $terms = @($Current -split '\s+' | Where-Object { $_ -ne '' })
    $body = New-Object System.Collections.Generic.List[string]
    $tail = New-Object System.Collections.Generic.List[string]
    # The first term is the version; the all term and redirect= belong last.
    for ($i = 1; $i -lt $terms.Count; $i++) {
        $term = [string]$terms[$i]
        if ($term -match '^[-~?+]?all$' -or $term.StartsWith('redirect=', [StringComparison]::OrdinalIgnoreCase)) {
            $tail.Add($term)
        }
        else {
            $body.Add($term)
        }
    }
    if (-not ($body -icontains $ipTerm)) { $body.Insert(0, $ipTerm) }
    if (-not ($body -icontains $ExoSpfInclude)) { $body.Add($ExoSpfInclude) }
    return ((@('v=spf1') + $body.ToArray() + $tail.ToArray()) -join ' ')
}

function Get-DnsAdvice {
    param([string]$Domain, [string]$Ip)
    $current = Get-SpfRecord $Domain
    $value = New-SpfValue $current $Ip
    $needed = ($null -eq $current) -or
        -not [string]::Equals($current.Trim(), $value, [StringComparison]::OrdinalIgnoreCase)
    if ($needed) {
        Write-Log 'The SPF record of the domain needs an update (see the instructions at the end).'
    }
    else {
        Write-Log 'The SPF record of the domain is already correct.'
    }
    $currentText = ''
    if ($null -ne $current) { $currentText = $current }
    return [ordered]@{
        needed  = [bool]$needed
        type    = 'TXT'
        name    = $Domain
        current = $currentText
        value   = $value
    }
}

function Test-IPv4 {
    param([string]$Ip)
    $parsed = $null
    if (-not [System.Net.IPAddress]::TryParse($Ip, [ref]$parsed)) { return $false }
    if ($parsed.AddressFamily -ne [System.Net.Sockets.AddressFamily]::InterNetwork) { return $false }
    # The text goes as written into the connector and the SPF record, so only
    # the plain dotted form counts: the parser also takes "1", "0x7f.1" and
    # octal parts such as "010.0.0.1", which others read differently.
    return $parsed.ToString() -eq $Ip
}

# ---------------------------------------------------------------- commands

function Invoke-Connect {
    param($Arguments)
    $adminUpn = Get-ArgText $Arguments 'AdminUpn'
    Import-RequiredModule 'ExchangeOnlineManagement' 'Installing the Exchange Online module (one time only, this can take a minute)...'

    if ($script:connected) {
        try { Disconnect-ExchangeOnline -Confirm:$false | Out-Null } catch { }
        $script:connected = $false
    }

    Write-Log 'Waiting for you to sign in to Microsoft 365...'
    $signIn = @{ ShowBanner = $false }
    if ($adminUpn.Length -gt 0) { $signIn['UserPrincipalName'] = $adminUpn }
    if (Test-CommandParameter 'Connect-ExchangeOnline' 'DisableWAM') {
        # The hidden process has no console window for the account broker,
        # so the sign-in gets a window of its own; some systems refuse that.
        try {
            Connect-ExchangeOnline @signIn -DisableWAM | Out-Null
        }
        catch {
            # A window the administrator closed or cancelled is an answer:
            # opening a second one would ask again.
            if (Test-SignInCancelled $_) { throw }
            Write-Log 'Trying the sign-in again...'
            Connect-ExchangeOnline @signIn | Out-Null
        }
    }
    else {
        Connect-ExchangeOnline @signIn | Out-Null
    }
    $script:connected = $true

    $org = @(Get-OrganizationConfig)[0]
    $script:orgName = [string]$org.DisplayName

    $user = ''
    try {
        $info = @(Get-ConnectionInformation)
        if ($info.Count -gt 0) { $user = [string]$info[0].UserPrincipalName }
    }
    catch {
        $user = ''
    }
    if ($user -eq '') { $user = $adminUpn }

    # The default domain first, then the others by name.
    $defaults = New-Object System.Collections.Generic.List[string]
    $others = New-Object System.Collections.Generic.List[string]
    foreach ($d in @(Get-AcceptedDomain)) {
        $name = [string]$d.DomainName
        if ($name.EndsWith($MailRoutingSuffix, [StringComparison]::OrdinalIgnoreCase)) { continue }
        if (Test-True $d.Default) { $defaults.Add($name) } else { $others.Add($name) }
    }
    $domains = New-Object System.Collections.Generic.List[object]
    foreach ($name in (Get-SortedText $defaults.ToArray())) {
        $domains.Add([ordered]@{ name = $name; isDefault = $true })
    }
    foreach ($name in (Get-SortedText $others.ToArray())) {
        $domains.Add([ordered]@{ name = $name; isDefault = $false })
    }

    Write-Log "Signed in to $($script:orgName) as $user"
    return [ordered]@{
        organization = $script:orgName
        user         = $user
        domains      = $domains.ToArray()
    }
}

# The mailbox's address on the domain: the primary one when it is there,
# else the first alias there, without its "smtp:" prefix; '' when none.
function Get-MailboxAddress {
    param($Mailbox, [string]$Suffix)
    $primary = [string]$Mailbox.PrimarySmtpAddress
    if ($primary.ToLowerInvariant().EndsWith($Suffix, [StringComparison]::Ordinal)) { return $primary }
    foreach ($a in @($Mailbox.EmailAddresses)) {
        $text = [string]$a
        if ($text.StartsWith('smtp:', [StringComparison]::OrdinalIgnoreCase) -and
            $text.ToLowerInvariant().EndsWith($Suffix, [StringComparison]::Ordinal)) {
            return $text.Substring(5)
        }
    }
    return ''
}

function Invoke-Mailboxes {
    param($Arguments)
    $domain = (Get-ArgText $Arguments 'Domain').ToLowerInvariant()
    $suffix = '@' + $domain
    Write-Log "Reading the mailboxes with an address on $domain..."

    $users = New-Object System.Collections.Generic.List[string]
    $senders = New-Object System.Collections.Generic.List[string]
    $total = 0
    foreach ($mb in @(Get-Mailbox -RecipientTypeDetails UserMailbox, SharedMailbox -ResultSize Unlimited)) {
        $total++
        $address = Get-MailboxAddress $mb $suffix
        if ($address -eq '') { continue }
        if ([string]::Equals([string]$mb.RecipientTypeDetails, 'UserMailbox', [StringComparison]::OrdinalIgnoreCase)) {
            $users.Add($address)
        }
        $senders.Add($address)
    }

    Write-Log "Mailboxes on ${domain}: $($users.Count) user, $($senders.Count - $users.Count) shared (of $total in the tenant)."
    return [ordered]@{
        mailboxes = (Get-SortedText $users.ToArray())
        senders   = (Get-SortedText $senders.ToArray())
        total     = $total
    }
}

function Invoke-DirectSend {
    param($Arguments, $Record, [string]$Domain, [string]$From)
    $ip = (Get-ArgText $Arguments 'PublicIP').Trim()
    if (-not (Test-IPv4 $ip)) { throw "Enter the public IPv4 address of the office (got '$ip')." }

    Write-Log 'Checking whether Direct Send is allowed...'
    $org = @(Get-OrganizationConfig)[0]
    if (Test-True $org.RejectDirectSend) {
        throw 'Direct Send is blocked in this tenant (Reject Direct Send is on). Go back and choose the relay connector; it keeps that protection in place.'
    }
    $script:changes.Add('Nothing had to be changed: Direct Send is allowed in this tenant.')

    $Record['server'] = Get-ExoMxHost $Domain
    $Record['port'] = 25
    $Record['encryption'] = $Port25Encryption
    $Record['from'] = $From
    $Record['recipients'] = "Only mailboxes inside your organisation (@$Domain and your other domains)"
    $Record['dns'] = Get-DnsAdvice $Domain $ip

    $script:notes.Add('Mail to addresses outside your organisation is refused with this method.')
    $script:notes.Add('Your internet provider must allow outgoing traffic on port 25.')
    $script:notes.Add('If an admin later turns on Reject Direct Send, this stops working. The relay connector does not have that problem.')
}

# The connector settings configure sets besides its addresses.
$ConnectorSettingKeys = @('Enabled', 'ConnectorType', 'SenderDomains', 'RestrictDomainsToIPAddresses', 'RequireTls', 'Comment')

# One change line for a setting the update overwrote.
function Get-ConnectorSettingChange {
    param([string]$Key, $Was)
    switch ($Key) {
        'Enabled' { return 'Turned the connector on; it was off.' }
        'ConnectorType' { return "Set the connector's type to OnPremises (your organisation); it was '$Was'." }
        'SenderDomains' { return "Set the connector's sender domains to *; they were: $(@($Was) -join ', ')." }
        'RestrictDomainsToIPAddresses' { return 'Made the connector take mail from its addresses only; it did not before.' }
        'RequireTls' { return 'Stopped requiring TLS on the connector (scanners often cannot); it required it.' }
        default { return "Replaced the connector's comment; it was: '$Was'." }
    }
}

function Invoke-Relay {
    param($Arguments, $Record, [string]$Domain, [string]$From)
    $ip = (Get-ArgText $Arguments 'PublicIP').Trim()
    if (-not (Test-IPv4 $ip)) { throw "Enter the fixed public IPv4 address of the office (got '$ip')." }

    # Before any change, so its progress line and note come first.
    $mx = Get-ExoMxHost $Domain

    Write-Log 'Setting up the relay connector...'
    $existing = $null
    foreach ($c in @(Get-InboundConnector)) {
        if ([string]::Equals([string]$c.Name, $RelayConnectorName, [StringComparison]::OrdinalIgnoreCase)) {
            $existing = $c
            break
        }
    }

    # Earlier offices keep their addresses: one connector serves them all.
    $ips = New-Object System.Collections.Generic.List[string]
    if ($null -ne $existing) {
        foreach ($a in @($existing.SenderIPAddresses)) {
            $text = [string]$a
            if (-not $ips.Contains($text)) { $ips.Add($text) }
        }
    }
    if (-not $ips.Contains($ip)) { $ips.Add($ip) }

    $settings = @{
        ConnectorType                = 'OnPremises'
        SenderDomains                = '*'
        SenderIPAddresses            = $ips.ToArray()
        RestrictDomainsToIPAddresses = $true
        RequireTls                   = $false
        Enabled                      = $true
        Comment                      = $RelayConnectorComment
    }
    $previous = @()
    if ($null -ne $existing) { $previous = @(@($existing.SenderIPAddresses) | ForEach-Object { [string]$_ }) }
    $connectorName = $RelayConnectorName
    if ($null -ne $existing) { $connectorName = [string]$existing.Name }
    # What the update overwrites besides the addresses: each setting that was
    # otherwise, as it was, for the report and the undo guide. A setting
    # the service did not show stays unknown and is not claimed.
    $overwritten = [ordered]@{}
    if ($null -ne $existing) {
        foreach ($key in $ConnectorSettingKeys) {
            $p = $existing.PSObject.Properties[$key]
            if ($null -eq $p) { continue }
            $was = $p.Value
            $now = $settings[$key]
            if ($now -is [bool]) {
                if ($null -eq $was -or (Test-True $was) -eq $now) { continue }
                $overwritten[$key] = (Test-True $was)
            }
            elseif ($key -eq 'SenderDomains') {
                # The service may show a domain as an address space,
                # "smtp:*;1"; the domain alone is what configure sets.
                $wasList = [string[]]@(@($was) | Where-Object { $null -ne $_ } |
                        ForEach-Object { ([string]$_ -replace '^smtp:', '') -replace ';\d+$', '' })
                if (($wasList -join "`n") -ceq $now) { continue }
                $overwritten[$key] = $wasList
            }
            else {
                if ([string]$was -ceq [string]$now) { continue }
                $overwritten[$key] = [string]$was
            }
        }
    }
    if ($null -ne $existing) {
        if (-not $script:planOnly) { Set-InboundConnector -Identity $existing.Identity @settings | Out-Null }
        $script:changes.Add("Updated the connector '$RelayConnectorName'. It accepts mail from: $($ips -join ', ').")
        foreach ($key in $overwritten.Keys) { $script:changes.Add((Get-ConnectorSettingChange $key $overwritten[$key])) }
    }
    else {
        if (-not $script:planOnly) { New-InboundConnector -Name $RelayConnectorName @settings | Out-Null }
        $script:changes.Add("Created the connector '$RelayConnectorName'. It accepts mail from your office IP address $ip.")
        $script:notes.Add('A new connector can take up to 30 minutes before Exchange Online starts using it.')
    }

    $script:before['connector'] = [ordered]@{
        name      = $connectorName
        existed   = ($null -ne $existing)
        addresses = [string[]]$previous
        office    = $ip
        settings  = $overwritten
    }

    $Record['server'] = $mx
    $Record['port'] = 25
    $Record['encryption'] = $Port25Encryption
    $Record['from'] = $From
    $Record['recipients'] = 'Anyone, inside and outside your organisation'
    $Record['dns'] = Get-DnsAdvice $Domain $ip

    $script:notes.Add('The office needs a fixed (static) public IP address. If it changes, run this wizard again with the new address.')
    $script:notes.Add('Your internet provider must allow outgoing traffic on port 25.')
}

# Typed on a scanner's panel: no I, O, l, 0 or 1 to confuse.
$PasswordUpper = 'ABCDEFGHJKLMNPQRSTUVWXYZ'
$PasswordLower = 'abcdefghijkmnopqrstuvwxyz'
$PasswordDigits = '23456789'
$PasswordAll = $PasswordUpper + $PasswordLower + $PasswordDigits

function New-ScannerPassword {
    $bytes = New-Object byte[] 20
    # An instance and GetBytes: .NET Framework (Windows PowerShell 5.1) has no static Fill.
    $rng = [System.Security.Cryptography.RandomNumberGenerator]::Create()
    try { $rng.GetBytes($bytes) } finally { $rng.Dispose() }
    $chars = New-Object char[] 20
    for ($i = 0; $i -lt 20; $i++) { $chars[$i] = $PasswordAll[[int]$bytes[$i] % $PasswordAll.Length] }
    # One of each kind at fixed places, each from the byte drawn for that place.
    $chars[3] = $PasswordUpper[[int]$bytes[3] % $PasswordUpper.Length]
    $chars[9] = $PasswordLower[[int]$bytes[9] % $PasswordLower.Length]
    $chars[15] = $PasswordDigits[[int]$bytes[15] % $PasswordDigits.Length]
    return (New-Object string (, $chars))
}

# The first non-empty text of the named properties; '' when none has one.
function Get-FirstText {
    param($Object, [string[]]$Names)
    if ($null -eq $Object) { return '' }
    foreach ($n in $Names) {
        $p = $Object.PSObject.Properties[$n]
        if ($null -ne $p -and $null -ne $p.Value -and ([string]$p.Value) -ne '') { return [string]$p.Value }
    }
    return ''
}

# A recipient's Name holds at most 64 characters. A longer address keeps its
# start and gets a short hash of the whole, so two long addresses that
# start alike still get names of their own.
function Get-MailUserName {
    param([string]$Address)
    if ($Address.Length -le $MaxRecipientName) { return $Address }
    $sha = [System.Security.Cryptography.SHA256]::Create()
    try { $hash = $sha.ComputeHash([System.Text.Encoding]::UTF8.GetBytes($Address.ToLowerInvariant())) }
    finally { $sha.Dispose() }
    $tag = -join @($hash[0..3] | ForEach-Object { $_.ToString('x2') })
    return $Address.Substring(0, $MaxRecipientName - $tag.Length - 1).TrimEnd('.', ' ') + '-' + $tag
}

# The account: a new High Volume Email account for $From, or the existing
# one with a new password. Fails the command when neither can be done.
function Set-HveAccount {
    param([string]$Domain, [string]$From, $Secure)
    $existing = $null
    foreach ($u in @(Get-MailUser -HVEAccount -ResultSize Unlimited)) {
        if ($null -ne $u -and [string]::Equals([string]$u.PrimarySmtpAddress, $From, [StringComparison]::OrdinalIgnoreCase)) {
            $existing = $u
            break
        }
    }

    if ($null -ne $existing -and $script:planOnly) {
        $script:changes.Add("Will give the existing High Volume Email account $From a new password. Its current password then stops working: give the new one to every other device that signs in with this account.")
    }
    elseif ($null -ne $existing) {
        Write-Log "HVE account $From already exists. Giving it a new password..."
        try {
            Set-MailUser -Identity $existing.Identity -Password $Secure -ErrorAction Stop | Out-Null
        }
        catch {
            throw "The HVE account $From already exists and its password could not be changed here ($($_.Exception.Message)). Delete it in the Exchange admin center, or choose another address."
        }
        $script:changes.Add("Gave the existing High Volume Email account $From a new password.")
        $script:before['account'] = [ordered]@{ address = $From; existed = $true }
    }
    else {
        $other = $null
        try { $other = @(Get-Recipient -Identity $From -ErrorAction Stop)[0] } catch { $other = $null }
        if ($null -ne $other) {
            throw "The address $From is already used by '$($other.DisplayName)' ($($other.RecipientTypeDetails)). An HVE account needs an address of its own, for example scanner-hve@$Domain."
        }
        if ($script:planOnly) {
            $script:planNotes.Add('A new password is made for the account; the report shows it once.')
        }
        else {
            Write-Log "Creating the High Volume Email account $From..."
            $name = Get-MailUserName $From
            $create = @{ HVEAccount = $true; Name = $name; PrimarySmtpAddress = $From; Password = $Secure }
            if ($name -ne $From) { $create['DisplayName'] = $From }
            New-MailUser @create -ErrorAction Stop | Out-Null
        }
        $script:changes.Add("Created the High Volume Email account $From (no mailbox, no licence needed).")
        $script:before['account'] = [ordered]@{ address = $From; existed = $false }
    }
    return ($null -ne $existing)
}

# SMTP sign-in for this account alone, through an authentication policy of
# our own where the account's policy blocks it; never fails the command.
function Set-HveSignInPolicy {
    param([string]$From, [bool]$AccountExists = $true)
    try {
        $org = @(Get-OrganizationConfig)[0]
        # A preview of a new account: it would start with no policy of its own.
        $policyName = ''
        if ($AccountExists -or -not $script:planOnly) {
            $policyName = [string]@(Get-User -Identity $From -ErrorAction Stop)[0].AuthenticationPolicy
        }
        # The account's own setting; empty means it follows the tenant default.
        $accountPolicy = $policyName
        if ($policyName -eq '') { $policyName = [string]$org.DefaultAuthenticationPolicy }
        $blocked = $false
        if ($policyName -ne '') {
            $policy = @(Get-AuthenticationPolicy -Identity $policyName -ErrorAction Stop)[0]
            $blocked = -not (Test-True $policy.AllowBasicAuthSmtp)
        }
        if ($blocked) {
            $ownPolicy = $HveAuthPolicyName
            $have = $false
            foreach ($p in @(Get-AuthenticationPolicy)) {
                if ($null -ne $p -and [string]::Equals([string]$p.Name, $ownPolicy, [StringComparison]::OrdinalIgnoreCase)) { $have = $true }
            }
            if (-not $script:planOnly) {
                $policyRecord = [ordered]@{ previous = $accountPolicy; given = $ownPolicy; created = (-not $have); assigned = $false }
                if (-not $have) {
                    New-AuthenticationPolicy -Name $ownPolicy -AllowBasicAuthSmtp | Out-Null
                    $script:before['authPolicy'] = $policyRecord
                }
                Set-User -Identity $From -AuthenticationPolicy $ownPolicy -ErrorAction Stop | Out-Null
                $policyRecord['assigned'] = $true
                $script:before['authPolicy'] = $policyRecord
            }
            $script:changes.Add("Gave $From the authentication policy '$ownPolicy', which allows SMTP sign-in (policy '$policyName' blocked it). Other accounts are not affected.")
            # An assignment can take 24 hours; tokens that count only from now
            # make it apply within about 30 minutes.
            $refreshed = $true
            if (-not $script:planOnly) {
                try {
                    Set-User -Identity $From -STSRefreshTokensValidFrom ([DateTime]::UtcNow) -ErrorAction Stop | Out-Null
                }
                catch {
                    $refreshed = $false
                    Write-Log 'Could not renew the sign-in tokens of the account (not critical).'
                }
            }
            if ($refreshed) {
                $script:changes.Add("Renewed the sign-in tokens of $From, so that the policy applies within about 30 minutes instead of up to 24 hours.")
            }
            else {
                $script:notes.Add("The authentication policy of $From can take up to 24 hours to apply. Until then the scanner's sign-in may be refused.")
            }
        }
    }
    catch {
        Write-Log 'Could not check the authentication policy (not critical).'
    }
}

# What the administrator does about a billing status other than valid.
# The texts follow the statuses Get-HVEAccountBillingPolicy documents; no
# status at all means the service did not say, which is no success either.
function Get-BillingStatusNote {
    param([string]$Status)
    $fix = switch ($Status) {
        'NoProperBillingPolicyStored' { 'No billing policy is assigned to the account. Link it in the Exchange admin center: Mail flow > High volume email > the account > Billing policy.' }
        'BillingPolicyNotFound' { 'The billing policy it is linked to no longer exists. Create one in the Microsoft 365 admin center (Billing > Pay-as-you-go services), connect it to High Volume Email, then run this wizard again.' }
        'BillingPolicyMismatched' { 'The billing policy does not match this tenant. Link the account to the policy again in the Exchange admin center; if that does not help, ask Microsoft support.' }
        'NoConnectedBillingPolicyFound' { 'The billing policy is not connected to High Volume Email. In the Microsoft 365 admin center go to Billing > Pay-as-you-go services and connect the policy to High Volume Email.' }
        'SubscriptionIsNotActive' { 'The Azure subscription behind the billing policy is not active. Reactivate it in the Azure portal (Subscriptions), or connect the billing policy to an active subscription.' }
        'NoSPOLicenseFound' { 'The tenant has no SharePoint Online licence, which the billing check needs. Assign a licence that includes SharePoint Online to any user.' }
        default { '' }
    }
    if ($Status -eq '') {
        return 'BILLING NOT CONFIRMED: the account was linked to the billing policy, but Exchange Online did not say whether it can send. Check the account in the Exchange admin center: Mail flow > High volume email > the account > Billing policy.'
    }
    if ($fix -eq '') { $fix = 'Check the billing policy in the Microsoft 365 admin center (Billing > Pay-as-you-go services) and the account in the Exchange admin center.' }
    return "BILLING NOT READY (status $Status): the account cannot send yet. $fix"
}

# Billing: without a linked policy the account cannot send, but the setup
# stands. Returns whether the tenant had a billing policy at all.
function Set-HveBilling {
    param($Record, [string]$From)
    $billing = $null
    try { $billing = @(Get-BillingPolicy -ResourceType HVE -ErrorAction Stop)[0] } catch { $billing = $null }
    $Record['billingOk'] = $false
    if ($null -ne $billing) {
        $billingId = Get-FirstText $billing @('PolicyId', 'BillingPolicyId', 'Id', 'Identity')
        # An account that was there may have had a link of its own.
        $previousBilling = ''
        $previousKnown = $true
        $account = $script:before['account']
        if ($null -ne $account -and $account['existed']) {
            try { $previousBilling = Get-FirstText @(Get-HVEAccountBillingPolicy -Identity $From -ErrorAction Stop)[0] @('BillingPolicyId', 'PolicyId') }
            catch { $previousKnown = $false }
        }
        $linked = $false
        try {
            if (-not $script:planOnly) {
                Set-HVEAccountBillingPolicy -Identity $From -BillingPolicyId $billingId -ErrorAction Stop | Out-Null
            }
            $linked = $true
            $billingName = Get-FirstText $billing @('DisplayName', 'Name')
            if ($billingName -eq '') { $billingName = $billingId }
            $script:changes.Add("Linked $From to the HVE billing policy '$billingName'.")
            $script:before['billing'] = [ordered]@{ policyId = $billingId; previous = $previousBilling; previousKnown = $previousKnown }
        }
        catch {
            $script:notes.Add("The billing policy could not be linked automatically ($($_.Exception.Message)). Link it in the Exchange admin center: Mail flow > High volume email > the account > Billing policy.")
        }
        if ($linked -and $script:planOnly) { $Record['billingOk'] = $true }
        elseif ($linked) {
            # A link is not yet a paid account: only the service's own verdict
            # counts. No tenant here shows the property's exact shape, so a
            # missing or unreadable status stays unknown, never valid.
            $status = ''
            try { $status = Get-FirstText @(Get-HVEAccountBillingPolicy -Identity $From -ErrorAction Stop)[0] @('BillingPolicyStatus') }
            catch { $status = '' }
            $script:billingStatus = $status
            if ([string]::Equals($status, 'BillingPolicyValid', [StringComparison]::OrdinalIgnoreCase)) {
                $Record['billingOk'] = $true
            }
            else {
                $script:notes.Add((Get-BillingStatusNote $status))
            }
        }
    }
    else {
        $script:notes.Add('NO BILLING POLICY: an HVE account cannot send without one. In the Microsoft 365 admin center go to Billing > Pay-as-you-go services, connect an Azure subscription, create a billing policy and connect it to High Volume Email. Then run this wizard again (or assign it in the Exchange admin center).')
    }
    return ($null -ne $billing)
}

function Invoke-Hve {
    param($Arguments, $Record, [string]$Domain, [string]$From)
    if (-not (Test-CommandParameter 'New-MailUser' 'HVEAccount')) {
        throw 'High Volume Email is not available in this tenant (New-MailUser has no -HVEAccount).'
    }
    # The password leaves this function only in the record (the account gets it as a secure
    # string), never in a log line or a message.
    $password = New-ScannerPassword
    $secure = ConvertTo-SecureString -String $password -AsPlainText -Force

    $accountExists = Set-HveAccount $Domain $From $secure
    Set-HveSignInPolicy $From $accountExists
    $billingFound = Set-HveBilling $Record $From

    $Record['server'] = $HveSmtpHost
    $Record['port'] = 587
    $Record['encryption'] = 'STARTTLS, required (TLS 1.2 or 1.3)'
    $Record['auth'] = $true

    $username = ''
    try { $username = [string]@(Get-User -Identity $From -ErrorAction Stop)[0].UserPrincipalName } catch { $username = '' }
    if ($username -eq '') { $username = $From }
    $Record['username'] = $username
    $Record['password'] = $password
    $Record['from'] = $From
    $Record['recipients'] = 'Only mailboxes inside your organisation'

    $script:notes.Add('Wait about 30 minutes before the first test: a new account and password need time to become active.')
    $script:notes.Add('HVE accepts messages up to 10 MB. Scan in black and white or at a lower resolution for large documents.')
    $script:notes.Add('Cost: about 42 US dollars per million recipients, billed to the Azure subscription. A scanner costs next to nothing.')
    $script:notes.Add('Microsoft keeps password sign-in for HVE until September 2028; it is not part of the December 2026 change.')

    # Whether a billing policy was there at all, so a failed link is not
    # reported as a missing policy. Last, after the shared keys.
    $Record['billingFound'] = $billingFound
}

function Invoke-Configure {
    param($Arguments)
    if (-not $script:connected) { throw 'Not signed in. Go back to the first step.' }
    $domain = (Get-ArgText $Arguments 'Domain').Trim().ToLowerInvariant()
    if ($domain -eq '') { throw 'Choose the domain to send from.' }
    $from = (Get-ArgText $Arguments 'FromAddress').Trim()
    if ($from -eq '') { $from = 'scanner@' + $domain }
    $method = Get-ArgText $Arguments 'Method'
    $script:before = [ordered]@{}
    $script:billingStatus = $null

    $record = [ordered]@{
        organization = $script:orgName
        domain       = $domain
        method       = $method
        server       = ''
        port         = 0
        encryption   = ''
        from         = ''
        recipients   = ''
        auth         = $false
        username     = ''
        password     = ''
        billingOk    = $true
        dns          = $null
        changes      = @()
        notes        = @()
    }

    if ([string]::Equals($method, 'DirectSend', [StringComparison]::OrdinalIgnoreCase)) {
        Invoke-DirectSend $Arguments $record $domain $from
    }
    elseif ([string]::Equals($method, 'Relay', [StringComparison]::OrdinalIgnoreCase)) {
        Invoke-Relay $Arguments $record $domain $from
    }
    elseif ([string]::Equals($method, 'Hve', [StringComparison]::OrdinalIgnoreCase)) {
        Invoke-Hve $Arguments $record $domain $from
    }
    else {
        throw "Unknown method '$method'."
    }

    Write-Log 'All done.'
    $record['changes'] = $script:changes.ToArray()
    $record['notes'] = $script:notes.ToArray()
    # Last, after every other key: what the undo guide needs to put things back.
    $record['before'] = $script:before
    # After it: the billing verdict of a link made in this run ('' when the
    # service gave none).
    if ($null -ne $script:billingStatus) { $record['billingStatus'] = $script:billingStatus }
    return $record
}

# What configure would change, with configure's own reads and words and
# without a single write. Conditional Access comes after configure, from
# the administrator's answers, so the preview can only say that it asks.
function Invoke-Plan {
    param($Arguments)
    $script:planOnly = $true
    $script:planNotes.Clear()
    try {
        $record = Invoke-Configure $Arguments
    }
    finally {
        $script:planOnly = $false
    }
    $notes = New-Object System.Collections.Generic.List[string]
    foreach ($n in $script:planNotes) { $notes.Add($n) }
    if ([string]::Equals([string]$record['method'], 'Hve', [StringComparison]::OrdinalIgnoreCase)) {
        $notes.Add('After this, the wizard checks Conditional Access and Security Defaults for the account and asks you before it changes anything there.')
    }
    foreach ($n in @($record['notes'])) { $notes.Add([string]$n) }
    return [ordered]@{
        changes = @($record['changes'])
        notes   = $notes.ToArray()
    }
}

# Reads the domain's SPF record again, as configure did, and tells whether
# the advised value is live yet. DNS only: no sign-in needed.
function Invoke-SpfCheck {
    param($Arguments)
    $domain = (Get-ArgText $Arguments 'Domain').Trim().ToLowerInvariant()
    if ($domain -eq '') { throw 'Choose the domain to check.' }
    $value = (Get-ArgText $Arguments 'Value').Trim()
    Write-Log "Reading the SPF record of $domain..."
    $records = New-Object System.Collections.Generic.List[string]
    foreach ($r in (Resolve-DnsRecord -Name $domain -Type TXT)) {
        $text = -join @($r.Strings)
        if ($text -match '^v=spf1(\s|$)') { $records.Add($text) }
    }
    $current = Get-SpfRecord $domain
    # Several SPF records make every receiver fail the check, whatever they say.
    if ($records.Count -gt 1) { $state = 'several' }
    elseif ($null -eq $current) { $state = 'missing' }
    elseif ($value -ne '' -and [string]::Equals($current.Trim(), $value, [StringComparison]::OrdinalIgnoreCase)) { $state = 'live' }
    else { $state = 'old' }
    $currentText = ''
    if ($null -ne $current) { $currentText = $current }
    return [ordered]@{
        domain  = $domain
        state   = $state
        current = $currentText
        value   = $value
        records = $records.ToArray()
    }
}

# ---------------------------------------------------------------- Conditional Access

# One line for the administrator from a Graph failure, whose message is the
# request, the status line and Graph's JSON error on several lines.
function Get-GraphErrorText {
    param([string]$Message)
    $status = [regex]::Match($Message, 'HTTP/[\d.]+ (\d{3})( [^\r\n]*)?')
    $detail = [regex]::Match($Message, '"message"\s*:\s*"((?:[^"\\]|\\.)*)"')
    if ($status.Success) {
        $text = 'Microsoft Graph answered ' + $status.Groups[1].Value + $status.Groups[2].Value.TrimEnd()
        if ($detail.Success) {
            $inner = $detail.Groups[1].Value
            try { $inner = [regex]::Unescape($inner) } catch { }
            $text += ': ' + $inner
        }
        $Message = $text
    }
    return (($Message -split '\s+' | Where-Object { $_ -ne '' }) -join ' ')
}

function Invoke-Graph {
    param([string]$Method, [string]$Uri, $Body)
    $request = @{ Method = $Method; Uri = $Uri; OutputType = 'HashTable' }
    if ($null -ne $Body) {
        $request['Body'] = ConvertTo-Json -InputObject $Body -Depth 10 -Compress
        $request['ContentType'] = 'application/json'
    }
    try {
        return (Invoke-MgGraphRequest @request)
    }
    catch {
        throw (Get-GraphErrorText $_.Exception.Message)
    }
}

# A member of a Graph answer; $null when the answer is no object or lacks it.
function Get-GraphMember {
    param($Object, [string]$Name)
    if ($Object -is [System.Collections.IDictionary] -and $Object.Contains($Name)) { return , $Object[$Name] }
    return $null
}

# Whether a Graph list holds the text, without regard to letter case.
function Test-GraphListHas {
    param($List, [string]$Text)
    if ($null -eq $List -or $Text -eq '') { return $false }
    foreach ($x in @($List)) {
        if ($null -ne $x -and [string]::Equals([string]$x, $Text, [StringComparison]::OrdinalIgnoreCase)) { return $true }
    }
    return $false
}

function Test-GraphListHasAny {
    param($List, $Texts)
    foreach ($t in @($Texts)) {
        if ($null -ne $t -and [string]$t -ne '' -and (Test-GraphListHas $List ([string]$t))) { return $true }
    }
    return $false
}

# The option as the administrator had it. Its shape differs between module
# versions (DisableLoginByWAM, or the older EnableWAMForMSGraph); where
# neither is there the value is unknown, and nothing is put back later.
function Save-WamOption {
    $script:wamOptionKnown = $false
    if (-not (Get-Command -Name Get-MgGraphOption -ErrorAction SilentlyContinue)) { return }
    try {
        $option = @(Get-MgGraphOption -ErrorAction Stop)[0]
        if ($null -eq $option) { return }
        $disable = $option.PSObject.Properties['DisableLoginByWAM']
        $enable = $option.PSObject.Properties['EnableWAMForMSGraph']
        if ($null -ne $disable -and $null -ne $disable.Value) {
            $script:wamOptionBefore = Test-True $disable.Value
            $script:wamOptionKnown = $true
        }
        elseif ($null -ne $enable -and $null -ne $enable.Value) {
            $script:wamOptionBefore = -not (Test-True $enable.Value)
            $script:wamOptionKnown = $true
        }
    }
    catch { $script:wamOptionKnown = $false }
}

function Restore-WamOption {
    if (-not $script:wamOptionChanged) { return }
    $script:wamOptionChanged = $false
    if (-not $script:wamOptionKnown) { return }
    try { Set-MgGraphOption -DisableLoginByWAM $script:wamOptionBefore | Out-Null } catch { }
}

function Connect-Graph {
    if ($script:graphConnected) { return }
    Import-RequiredModule 'Microsoft.Graph.Authentication' 'Installing the Microsoft Graph module (one time only, this can take a minute)...'
    if (Get-Command -Name Set-MgGraphOption -ErrorAction SilentlyContinue) {
        if (-not $script:wamOptionChanged) { Save-WamOption }
        # The hidden process has no window for the account broker: use the browser.
        try {
            Set-MgGraphOption -DisableLoginByWAM $true | Out-Null
            $script:wamOptionChanged = $true
        }
        catch { }
    }
    Write-Log 'Sign in once more, now for Microsoft Entra (Conditional Access)...'
    $signIn = @{ Scopes = $GraphScopes }
    if (Test-CommandParameter 'Connect-MgGraph' 'NoWelcome') { $signIn['NoWelcome'] = $true }
    # A welcome banner would go to standard output, which carries the protocol.
    Connect-MgGraph @signIn 6>$null | Out-Null
    $script:graphConnected = $true
}

function Get-GraphAll {
    param([string]$Uri)
    $items = New-Object System.Collections.Generic.List[object]
    $seen = New-Object System.Collections.Generic.HashSet[string]
    while (-not [string]::IsNullOrEmpty($Uri)) {
        # A service that links back to a page it gave would keep us here forever.
        if (-not $seen.Add($Uri)) { throw 'Microsoft Graph sent the same page of results twice. Try again later.' }
        $page = Invoke-Graph 'GET' $Uri
        $value = Get-GraphMember $page 'value'
        if ($null -ne $value) {
            foreach ($x in @($value)) { $items.Add($x) }
        }
        $Uri = [string](Get-GraphMember $page '@odata.nextLink')
    }
    return , $items.ToArray()
}

# Why an enabled policy would stop the account, or '' when it would not.
function Get-CaBlockReason {
    param($Policy, [string]$UserId, $Groups)
    if (-not [string]::Equals([string](Get-GraphMember $Policy 'state'), 'enabled', [StringComparison]::OrdinalIgnoreCase)) { return '' }
    $conditions = Get-GraphMember $Policy 'conditions'
    $users = Get-GraphMember $conditions 'users'
    $included = (Test-GraphListHas (Get-GraphMember $users 'includeUsers') 'All') -or
        (Test-GraphListHas (Get-GraphMember $users 'includeUsers') $UserId) -or
        (Test-GraphListHasAny $Groups (Get-GraphMember $users 'includeGroups'))
    if (-not $included) { return '' }
    if ((Test-GraphListHas (Get-GraphMember $users 'excludeUsers') $UserId) -or
        (Test-GraphListHasAny $Groups (Get-GraphMember $users 'excludeGroups'))) { return '' }
    $apps = Get-GraphMember (Get-GraphMember $conditions 'applications') 'includeApplications'
    if (-not (Test-GraphListHasAny $apps @('All', 'Office365', $ExoAppId))) { return '' }
    # Sign-in over SMTP counts as other clients; a policy for Exchange
    # ActiveSync alone never sees it.
    if (-not (Test-GraphListHasAny (Get-GraphMember $conditions 'clientAppTypes') @('all', 'other'))) { return '' }
    $grant = Get-GraphMember $Policy 'grantControls'
    if ($null -eq $grant) { return '' }
    $controls = Get-GraphMember $grant 'builtInControls'
    if (Test-GraphListHas $controls 'block') { return 'it blocks the sign-in' }
    if ((Test-GraphListHas $controls 'mfa') -or $null -ne (Get-GraphMember $grant 'authenticationStrength')) { return 'it requires MFA' }
    $names = @(@($controls) | Where-Object { $null -ne $_ -and [string]$_ -ne '' } | ForEach-Object { [string]$_ })
    return 'it requires ' + ($names -join ', ')
}

function Invoke-CaCheck {
    param($Arguments)
    Connect-Graph
    $upn = (Get-ArgText $Arguments 'Upn').Trim()
    Write-Log "Checking Conditional Access for $upn..."

    # Single quotes: "$select" would be taken for a variable.
    $user = Invoke-Graph 'GET' ($GraphBase + '/users/' + [uri]::EscapeDataString($upn) + '?$select=id,userPrincipalName')
    $userId = [string](Get-GraphMember $user 'id')

    $groups = @()
    try {
        $answer = Invoke-Graph 'POST' ($GraphBase + '/users/' + [uri]::EscapeDataString($userId) + '/getMemberGroups') ([ordered]@{ securityEnabledOnly = $false })
        $value = Get-GraphMember $answer 'value'
        if ($null -ne $value) { $groups = @($value) }
    }
    catch {
        Write-Log 'Could not read the group memberships of the account (not critical).'
        $groups = @()
    }

    # A failed read counts as off, but is said, so the report does not call
    # the account unblocked without knowing.
    $securityDefaults = $false
    $securityDefaultsError = ''
    try {
        $sd = Invoke-Graph 'GET' ($GraphBase + '/policies/identitySecurityDefaultsEnforcementPolicy')
        $securityDefaults = Test-True (Get-GraphMember $sd 'isEnabled')
    }
    catch {
        $securityDefaults = $false
        $securityDefaultsError = $_.Exception.Message
    }

    $policies = @()
    $errorText = ''
    try { $policies = Get-GraphAll ($GraphBase + '/identity/conditionalAccess/policies') }
    catch {
        $policies = @()
        $errorText = $_.Exception.Message
    }

    $found = New-Object System.Collections.Generic.List[object]
    foreach ($p in $policies) {
        $reason = Get-CaBlockReason $p $userId $groups
        if ($reason -eq '') { continue }
        $found.Add([ordered]@{
                id     = [string](Get-GraphMember $p 'id')
                name   = [string](Get-GraphMember $p 'displayName')
                reason = $reason
            })
    }
    Write-Log "Conditional Access policies that would stop the scanner: $($found.Count)"

    return [ordered]@{
        userId                = $userId
        upn                   = [string](Get-GraphMember $user 'userPrincipalName')
        securityDefaults      = [bool]$securityDefaults
        policies              = $found.ToArray()
        error                 = $errorText
        securityDefaultsError = $securityDefaultsError
    }
}

function Invoke-CaApply {
    param($Arguments)
    $userId = Get-ArgText $Arguments 'UserId'
    $upn = Get-ArgText $Arguments 'Upn'
    # Without the account's id an exclusion would add an empty entry, or
    # nothing: refused before any sign-in or change.
    $policyIds = @(@(Get-Arg $Arguments 'PolicyIds') | Where-Object { $null -ne $_ -and [string]$_ -ne '' })
    if ([string]::IsNullOrWhiteSpace($userId) -and $policyIds.Count -gt 0) {
        throw 'No account to exclude from Conditional Access: the request names no user id. Nothing was changed.'
    }
    Connect-Graph
    $changes = New-Object System.Collections.Generic.List[string]
    # Each changed policy's users block as it was, for the undo guide.
    $restore = New-Object System.Collections.Generic.List[object]
    $securityDefaultsOff = $false
    try {
        foreach ($entry in $policyIds) {
            $id = [string]$entry
            $uri = $GraphBase + '/identity/conditionalAccess/policies/' + [uri]::EscapeDataString($id)
            $pol = Invoke-Graph 'GET' $uri
            $users = Get-GraphMember (Get-GraphMember $pol 'conditions') 'users'
            if ($users -isnot [System.Collections.IDictionary]) { $users = [ordered]@{} }
            $usersBefore = ConvertTo-Json -InputObject $users -Depth 10 -Compress
            $exclude = New-Object System.Collections.Generic.List[string]
            # Through a variable: @() around the call would wrap the list itself.
            $present = Get-GraphMember $users 'excludeUsers'
            foreach ($x in @($present)) {
                if ($null -ne $x -and [string]$x -ne '' -and -not $exclude.Contains([string]$x)) { $exclude.Add([string]$x) }
            }
            if (-not $exclude.Contains($userId)) { $exclude.Add($userId) }
            # The whole users block goes back as read, so nothing else in the policy changes.
            $users['excludeUsers'] = [string[]]$exclude.ToArray()
            Invoke-Graph 'PATCH' $uri ([ordered]@{ conditions = [ordered]@{ users = $users } }) | Out-Null
            $name = [string](Get-GraphMember $pol 'displayName')
            Write-Log "Excluded the account from '$name'."
            $changes.Add("Excluded $upn from the Conditional Access policy '$name'.")
            $restore.Add([ordered]@{ id = $id; name = $name; users = $usersBefore })
        }
        if (Test-True (Get-Arg $Arguments 'DisableSecurityDefaults')) {
            Invoke-Graph 'PATCH' ($GraphBase + '/policies/identitySecurityDefaultsEnforcementPolicy') ([ordered]@{ isEnabled = $false }) | Out-Null
            Write-Log 'Security Defaults turned off.'
            $changes.Add('Turned off Security Defaults for the tenant.')
            $securityDefaultsOff = $true
        }
    }
    catch {
        # What was already changed stays changed: say so, or nobody knows.
        $message = $_.Exception.Message
        if ($changes.Count -gt 0) { $message += ' Already done before this failure: ' + ($changes.ToArray() -join ' ') }
        throw $message
    }
    return [ordered]@{
        changes = $changes.ToArray()
        before  = [ordered]@{ policies = $restore.ToArray(); securityDefaultsTurnedOff = $securityDefaultsOff }
    }
}

# ---------------------------------------------------------------- read loop

# Request text only ever picks an entry here; it never names a function.
# Ordinal, so the match does not depend on the culture (Turkish "I").
$Commands = New-Object System.Collections.Hashtable ([StringComparer]::OrdinalIgnoreCase)
$Commands['connect'] = 'Invoke-Connect'
$Commands['mailboxes'] = 'Invoke-Mailboxes'
$Commands['configure'] = 'Invoke-Configure'
$Commands['plan'] = 'Invoke-Plan'
$Commands['cacheck'] = 'Invoke-CaCheck'
$Commands['caapply'] = 'Invoke-CaApply'
$Commands['spfcheck'] = 'Invoke-SpfCheck'

# While the administrator has yet to click "Sign in": an Exchange module that
# is installed already is loaded now. Nothing from the network, no sign-in;
# a failure here is left for the sign-in to meet and report.
try {
    if (Get-Module -ListAvailable -Name 'ExchangeOnlineManagement') {
        Import-Module -Name 'ExchangeOnlineManagement' | Out-Null
    }
}
catch { }

# A request's path runs slowly the first time. What it does before the first
# progress line of a sign-in is run once now, on a request of our own
# that is never answered: its line goes to a null writer, and nothing reaches
# the tenant or the gallery.
try {
    $warm = ConvertFrom-Json -InputObject '{"id":0,"cmd":"connect","args":{"AdminUpn":"x"}}'
    $null = $Commands.ContainsKey([string]$warm.cmd)
    $null = Get-ArgText $warm.args 'AdminUpn'
    if (Get-Module -Name 'ExchangeOnlineManagement') {
        # Loaded: returns at once, installs nothing.
        Import-RequiredModule 'ExchangeOnlineManagement' ''
    }
    $warmOut = $script:stdout
    $script:stdout = New-Object System.IO.StreamWriter -ArgumentList @([System.IO.Stream]::Null)
    try { Write-Log ('a' + [Environment]::NewLine + 'b') } finally { $script:stdout = $warmOut }
}
catch { }
Remove-Variable -Name warm, warmOut -ErrorAction SilentlyContinue

$stdin = [Console]::In
while ($true) {
    $line = $stdin.ReadLine()
    if ($null -eq $line) { break }
    if ([string]::IsNullOrWhiteSpace($line)) { continue }

    $id = 0
    $data = $null
    try {
        $req = ConvertFrom-Json -InputObject $line
        if ($req -isnot [System.Management.Automation.PSCustomObject]) {
            throw 'The request is not a JSON object.'
        }
        if ($null -ne $req.id) { $id = $req.id }
        $script:notes.Clear()
        $script:changes.Clear()

        $cmd = [string]$req.cmd
        if (-not $Commands.ContainsKey($cmd)) { throw "Unknown command '$($req.cmd)'." }
        $data = & $Commands[$cmd] $req.args
        Send-Reply $id $true $data ''
    }
    catch {
        $message = $_.Exception.Message
        Write-Log ('Error: ' + $message)
        Send-Reply $id $false $null $message
    }
}

# ---------------------------------------------------------------- sign-out

if ($script:connected) {
    try { Disconnect-ExchangeOnline -Confirm:$false | Out-Null } catch { }
}
if ($script:graphConnected) {
    try { Disconnect-MgGraph | Out-Null } catch { }
}
Restore-WamOption
