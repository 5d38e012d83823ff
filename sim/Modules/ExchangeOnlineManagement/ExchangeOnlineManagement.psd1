@{
    RootModule           = 'ExchangeOnlineManagement.psm1'
    ModuleVersion        = '3.7.1'
    GUID                 = '3a1e9d04-7c55-4f0e-b7a2-5e8d1c6f2a90'
    Author               = 'Tavolen'
    CompanyName          = 'Tavolen'
    Description          = 'Simulated Exchange Online module for tests and demos of Tavolen. Works on a tenant kept in the JSON file named by TAVOLEN_SIM_TENANT; it never reaches Microsoft.'
    PowerShellVersion    = '5.1'
    CompatiblePSEditions = @('Desktop', 'Core')
    RequiredModules      = @('TavolenSim')
    FunctionsToExport    = @(
        'Connect-ExchangeOnline', 'Disconnect-ExchangeOnline', 'Get-ConnectionInformation',
        'Get-OrganizationConfig', 'Get-AcceptedDomain', 'Get-Mailbox',
        'Get-InboundConnector', 'New-InboundConnector', 'Set-InboundConnector', 'Remove-InboundConnector',
        'Get-MailUser', 'New-MailUser', 'Set-MailUser', 'Remove-MailUser', 'Get-Recipient', 'Get-User', 'Set-User',
        'Get-AuthenticationPolicy', 'New-AuthenticationPolicy', 'Remove-AuthenticationPolicy',
        'Get-BillingPolicy', 'Get-HVEAccountBillingPolicy', 'Set-HVEAccountBillingPolicy'
    )
    CmdletsToExport      = @()
    VariablesToExport    = @()
    AliasesToExport      = @()
}
