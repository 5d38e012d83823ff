@{
    RootModule           = 'Microsoft.Graph.Authentication.psm1'
    ModuleVersion        = '2.25.0'
    GUID                 = '8c4d2a71-5b3e-4f69-a0d8-7e1f9c2b6d45'
    Author               = 'Tavolen'
    CompanyName          = 'Tavolen'
    Description          = 'Simulated Microsoft Graph sign-in and raw requests for tests and demos of Tavolen. Answers from the tenant in the JSON file named by TAVOLEN_SIM_TENANT; it never reaches Microsoft.'
    PowerShellVersion    = '5.1'
    CompatiblePSEditions = @('Desktop', 'Core')
    RequiredModules      = @('TavolenSim')
    FunctionsToExport    = @('Connect-MgGraph', 'Disconnect-MgGraph', 'Get-MgContext', 'Set-MgGraphOption', 'Get-MgGraphOption', 'Invoke-MgGraphRequest')
    CmdletsToExport      = @()
    VariablesToExport    = @()
    AliasesToExport      = @()
}
