<?xml version="1.0" encoding="UTF-8"?>
<!--
  Server configuration served to every engine at start. Despite its name this
  is a static XML document: qevOrbital fills in the placeholders in braces
  with its own settings when it serves it (its address as the engine reached
  it, its id and name, and the host of this web service).
-->
<config>
  <version module="qev" current="7.4.34" min="7.4.34"/>
  <version module="webui" current="1.0" server="{{WEB_HOST}}"/>
  <orb ip="{{ORB_IP}}" id="{{ORB_ID}}" name="{{ORB_NAME}}" load="0"/>
  <console id="Xbox" manufacturer="Microsoft">
    <mac>0050F2</mac>
  </console>
</config>
