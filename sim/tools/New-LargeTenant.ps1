<#
.SYNOPSIS
Writes a large simulated tenant: the sample tenant plus many mailboxes over many domains.

.DESCRIPTION
For the scale case (a tenant with 20,000 mailboxes). Each generated mailbox has its primary
address on one of the generated domains and aliases on the sample's default and initial
domains, so the default domain offers every mailbox as a sender. Every tenth is a shared
mailbox. The output is deterministic: the same arguments give the same file.

.EXAMPLE
pwsh -NoProfile -File sim/tools/New-LargeTenant.ps1 -Path /tmp/large.json
#>
param(
    [Parameter(Mandatory = $true)][string] $Path,
    [int] $Mailboxes = 20000,
    [int] $Domains = 200,
    [string] $Sample = (Join-Path (Split-Path $PSScriptRoot -Parent) 'tenants/sample.json')
)
Set-StrictMode -Version 2.0
$ErrorActionPreference = 'Stop'
if ($Mailboxes -lt 0 -or $Domains -lt 1) { throw 'Give at least one domain and no negative number of mailboxes.' }
Import-Module (Join-Path (Split-Path $PSScriptRoot -Parent) 'Modules/TavolenSim') -Force

$tenant = ConvertFrom-SimJson ([System.IO.File]::ReadAllText((Resolve-Path -LiteralPath $Sample).ProviderPath))
$accepted = Get-SimList $tenant 'acceptedDomains'
$default = $null
$initial = $null
foreach ($d in $accepted) {
    if ($d['Default'] -eq $true) { $default = [string]$d['DomainName'] }
    if ($d.Contains('InitialDomain') -and $d['InitialDomain'] -eq $true) { $initial = [string]$d['DomainName'] }
}
if (-not $default) { throw "The sample '$Sample' has no default accepted domain." }

$names = New-Object System.Collections.Generic.List[string]
for ($i = 1; $i -le $Domains; $i++) {
    $name = 'branch{0:d3}.example' -f $i
    $names.Add($name)
    [void]$accepted.Add([ordered]@{ DomainName = $name; Default = $false })
}

$first = @('Ada', 'Ben', 'Cleo', 'Dev', 'Edith', 'Femi', 'Gus', 'Hana', 'Ivo', 'Jun', 'Kai', 'Lena', 'Milo', 'Nora', 'Otto', 'Pia')
$last = @('Archer', 'Bloom', 'Castell', 'Dunmore', 'Ellery', 'Frost', 'Greaves', 'Holt', 'Ingram', 'Joyce', 'Keane', 'Lowry')
$list = Get-SimList $tenant 'mailboxes'
for ($i = 0; $i -lt $Mailboxes; $i++) {
    $given = $first[$i % $first.Count]
    $family = $last[[Math]::Floor($i / $first.Count) % $last.Count]
    $local = ('{0}.{1}.{2:d5}' -f $given, $family, $i).ToLowerInvariant()
    $domain = $names[$i % $Domains]
    $addresses = New-Object System.Collections.ArrayList
    [void]$addresses.Add("SMTP:$local@$domain")
    [void]$addresses.Add("smtp:$local@$default")
    if ($initial) { [void]$addresses.Add("smtp:$local@$initial") }
    [void]$list.Add([ordered]@{
            DisplayName          = ('{0} {1} {2:d5}' -f $given, $family, $i)
            Alias                = $local
            UserPrincipalName    = "$local@$domain"
            RecipientTypeDetails = $(if ($i % 10 -eq 9) { 'SharedMailbox' } else { 'UserMailbox' })
            PrimarySmtpAddress   = "$local@$domain"
            EmailAddresses       = $addresses
        })
}

$text = (ConvertTo-SimJson $tenant -Compiled) + "`n"
[System.IO.File]::WriteAllText($Path, $text, (New-Object System.Text.UTF8Encoding($false)))
Write-Output ("{0}: {1} mailboxes, {2} accepted domains, {3:n0} bytes" -f $Path, $list.Count, $accepted.Count, $text.Length)
