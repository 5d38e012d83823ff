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

# ---------------------------------------------------------------- state

$script:connected = $false
$script:graphConnected = $false
$script:orgName = ''
$script:notes = New-Object System.Collections.Generic.List[string]
$script:changes = New-Object System.Collections.Generic.List[string]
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

# Straight to the process's output writer: nothing is formatted, wrapped or
# held back, and log text never mixes with a function's return value.
$script:stdout = [Console]::Out

# ---------------------------------------------------------------- output

function Write-Log {
    param([string]$Message)
    $script:stdout.WriteLine('LOG|' + $Message)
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

function Test-CommandParameter {
    param([string]$Command, [string]$Parameter)
    return (Get-Command -Name $Command).Parameters.ContainsKey($Parameter)
}

# Installs a module for the current user on first use, then imports it.
function Import-RequiredModule {
    param([string]$Name, [string]$InstallMessage)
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
    if ($null -ne $existing) {
        Set-InboundConnector -Identity $existing.Identity @settings | Out-Null
        $script:changes.Add("Updated the connector '$RelayConnectorName'. It accepts mail from: $($ips -join ', ').")
    }
    else {
        New-InboundConnector -Name $RelayConnectorName @settings | Out-Null
        $script:changes.Add("Created the connector '$RelayConnectorName'. It accepts mail from your office IP address $ip.")
        $script:notes.Add('A new connector can take up to 30 minutes before Exchange Online starts using it.')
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

function Invoke-Hve {
    param($Arguments, $Record, [string]$Domain, [string]$From)
    throw 'High Volume Email is not available in this version yet. Go back and choose Direct Send or the relay connector.'
}

function Invoke-Configure {
    param($Arguments)
    if (-not $script:connected) { throw 'Not signed in. Go back to the first step.' }
    $domain = (Get-ArgText $Arguments 'Domain').Trim().ToLowerInvariant()
    if ($domain -eq '') { throw 'Choose the domain to send from.' }
    $from = (Get-ArgText $Arguments 'FromAddress').Trim()
    if ($from -eq '') { $from = 'scanner@' + $domain }
    $method = Get-ArgText $Arguments 'Method'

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
    return $record
}

# ---------------------------------------------------------------- Conditional Access

function Invoke-CaCheck {
    param($Arguments)
    throw 'The Conditional Access check is not available in this version yet.'
}

function Invoke-CaApply {
    param($Arguments)
    throw 'Changing Conditional Access is not available in this version yet.'
}

# ---------------------------------------------------------------- read loop

# Request text only ever picks an entry here; it never names a function.
# Ordinal, so the match does not depend on the culture (Turkish "I").
$Commands = New-Object System.Collections.Hashtable ([StringComparer]::OrdinalIgnoreCase)
$Commands['connect'] = 'Invoke-Connect'
$Commands['mailboxes'] = 'Invoke-Mailboxes'
$Commands['configure'] = 'Invoke-Configure'
$Commands['cacheck'] = 'Invoke-CaCheck'
$Commands['caapply'] = 'Invoke-CaApply'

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
